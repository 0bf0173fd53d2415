#pragma once

// Device tables: the controller's parameters and the layout of its live
// variable groups. Compiled-in and read-only; iteration follows table order.

#include <QHash>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <set>
#include <vector>

// One choice of a "map" row; a choice map lists them in ascending raw order.
struct ChoiceEntry
{
    int raw = 0;
    QString label;
};
using ChoiceMap = std::vector<ChoiceEntry>;

std::optional<QString> choice_label(const ChoiceMap &map, int raw);
// Exact label match, first entry wins (RegimeProg maps two raws to one label).
std::optional<int> choice_raw(const ChoiceMap &map, const QString &label);

// Rows in fixed order with a lookup by key. find() gives nullptr for a key
// without a row.
template <class Row>
class OrderedTable
{
public:
    explicit OrderedTable(std::vector<Row> rows) : m_rows(std::move(rows))
    {
        m_index.reserve(qsizetype(m_rows.size()));
        for (size_t i = 0; i < m_rows.size(); ++i)
            m_index.insert(m_rows[i].key(), qsizetype(i));
    }
    const Row *find(const QString &key) const
    {
        const auto it = m_index.constFind(key);
        return it == m_index.constEnd() ? nullptr : &m_rows[size_t(*it)];
    }
    bool contains(const QString &key) const { return m_index.contains(key); }
    const std::vector<Row> &rows() const { return m_rows; }
    int size() const { return int(m_rows.size()); }
    auto begin() const { return m_rows.begin(); }
    auto end() const { return m_rows.end(); }
    QStringList keys() const
    {
        QStringList out;
        for (const Row &r : m_rows)
            out << r.key();
        return out;
    }

private:
    std::vector<Row> m_rows;
    QHash<QString, qsizetype> m_index;
};

// ---------------------------------------------------------------- parameters

struct ParamRow
{
    QString code;                          // "P01" .. "P120"
    int group = 0;                         // connector of the group read
    int gp_idx = 0;                        // word position in that group read
    int conn = 0;                          // connector of the single read/write and the factory read
    QString unit;                          // "°C", "%", "sec", "min", "K" or empty
    int scale = 1;                         // raw = displayed * scale
    QString type;                          // "raw", "map", "ip_lsb", "ip_msb"
    std::optional<double> min, max, step;  // "raw" rows, display units
    QString title;
    QString desc;     // may be empty
    QString range;    // never empty
    ChoiceMap map;    // "map" rows
    QString ip_peer;  // "ip_lsb"/"ip_msb" rows: code of the other half

    const QString &key() const { return code; }
};
using ParamTable = OrderedTable<ParamRow>;

struct ParamGroupTitle
{
    int group = 0;
    QString title;
};

const ParamTable &param_config_table();
const std::vector<ParamGroupTitle> &param_group_titles_table();

inline const ParamTable &PARAM_CONFIG = param_config_table();
inline const std::vector<ParamGroupTitle> &PARAM_GROUP_TITLES = param_group_titles_table();

std::optional<QString> param_group_title(int group);
// "P" and the number, two digits below 100.
QString param_code(int number);

// ---------------------------------------------------------------- poll tables

struct StatusAiError
{
    int bit = 0;
    QStringList keys;
};
struct StatusTempError
{
    int bit = 0;
    QString key;
};

struct PollRow
{
    QString name;  // data-model key
    int group = 0;
    int gp_idx = 0;
    std::optional<int> conn;                   // AO/DO output connector, REG variable connector
    QString type;                              // "map", "analog", "bit", "status_word"; empty on AI/AO
    QString unit;                              // number rows
    int scale = 1;                             // number rows: displayed = signed word / scale
    ChoiceMap map;                             // "map" rows
    std::optional<int> bit;                    // "bit" rows
    std::vector<StatusAiError> ai_errors;      // "status_word" row
    std::vector<StatusTempError> temp_errors;  // "status_word" row
    QString desc;                              // may be empty

    const QString &key() const { return name; }
};
using PollTable = OrderedTable<PollRow>;

const PollTable &ai_config_table();
const PollTable &ao_config_table();
const PollTable &di_config_table();
const PollTable &do_config_table();
const PollTable &reg_config_table();
const std::array<const PollTable *, 5> &configs_list_table();

inline const PollTable &AI_CONFIG = ai_config_table();
inline const PollTable &AO_CONFIG = ao_config_table();
inline const PollTable &DI_CONFIG = di_config_table();
inline const PollTable &DO_CONFIG = do_config_table();
inline const PollTable &REG_CONFIG = reg_config_table();
// AI, AO, DI, DO, REG: the decoding order of the poll cycle.
inline const std::array<const PollTable *, 5> &CONFIGS_LIST = configs_list_table();

// Sensor-error bits of the status word (copies of the StatusWord row's maps).
const std::vector<StatusAiError> &status_ai_errors();
const std::vector<StatusTempError> &status_temp_errors();

// Every group named by the poll tables, ascending.
std::set<int> get_active_groups();
