// Arbitrary group words through the poll tables, then the model's texts and
// the history rings. The rule: the same words always decode the same way, and
// every key reads what its table row allows for its word: a choice label or
// "Val:" and the word, "ALERTE" or "RAS", a number within the signed 16-bit
// range over the row's scale, or the status word's error texts.
#include "link/app_configs.h"
#include "link/data_model.h"
#include "link/history_buffer.h"
#include "link/qt_workers.h"

#include <QHash>

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

struct Expected
{
    const PollRow *row = nullptr;
    quint16 raw = 0;
    std::optional<QString> forced;  // set by the status word
};

void check_row_text(const Expected &e, const QString &text)
{
    if (e.forced) {
        require(text == *e.forced);
        return;
    }
    const PollRow &row = *e.row;
    if (row.type == QLatin1String("bit")) {
        require(text == (((e.raw >> row.bit.value_or(0)) & 1) ? QLatin1String("ALERTE") : QLatin1String("RAS")));
    } else if (row.type == QLatin1String("map")) {
        QString want = QStringLiteral("Val:%1").arg(e.raw);
        for (const ChoiceEntry &c : row.map)
            if (c.raw == e.raw) {
                want = c.label;
                break;
            }
        require(text == want);
    } else {
        QString number = text;
        if (!row.unit.isEmpty()) {
            const QString tail = QLatin1Char(' ') + row.unit;
            require(text.endsWith(tail));
            number.chop(tail.size());
        }
        bool ok = false;
        const double v = number.toDouble(&ok);
        require(ok);
        const int scale = row.scale == 0 ? 1 : row.scale;
        const double want = double(e.raw > 32767 ? int(e.raw) - 65536 : int(e.raw)) / scale;
        require(std::fabs(v - want) <= (scale == 1 ? 0.0 : 0.05 + 1e-9));
        require(v >= -32768.0 / std::abs(scale) - 0.05 && v <= 32768.0 / std::abs(scale) + 0.05);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One group per 21 bytes: its connector, then ten little-endian words.
    QHash<int, DvkDriver::GroupValues> groups;
    for (size_t at = 0; at + 21 <= size; at += 21) {
        DvkDriver::GroupValues words{};
        for (int w = 0; w < 10; ++w)
            words[size_t(w)] = quint16(data[at + 1 + size_t(2 * w)] | (data[at + 2 + size_t(2 * w)] << 8));
        groups.insert(data[at] % 16, words);
    }
    const PollUpdate update = decode_poll_groups(CONFIGS_LIST, groups);
    const PollUpdate again = decode_poll_groups(CONFIGS_LIST, groups);
    require(update.items() == again.items());

    // What every key must read, from the tables alone; a later row of the
    // same key replaces an earlier one.
    QHash<QString, Expected> expected;
    std::optional<quint16> status;
    const PollRow *status_row = nullptr;
    for (const PollTable *table : CONFIGS_LIST) {
        for (const PollRow &row : *table) {
            const auto g = groups.constFind(row.group);
            if (g == groups.constEnd() || row.gp_idx < 0 || row.gp_idx > 9)
                continue;
            const quint16 raw = (*g)[size_t(row.gp_idx)];
            if (row.type == QLatin1String("status_word")) {
                status = raw;
                status_row = &row;
                continue;
            }
            expected.insert(row.name, Expected{&row, raw, std::nullopt});
        }
    }
    QHash<QString, bool> flags;
    if (status) {
        for (const StatusAiError &err : status_row->ai_errors)
            for (const QString &name : err.keys) {
                const bool set = (*status >> err.bit) & 1;
                if (set)
                    expected[name].forced = QStringLiteral("Erreur mesure");
                flags.insert(QStringLiteral("__ai_err_%1__").arg(name), set);
            }
        for (const StatusTempError &err : status_row->temp_errors) {
            const bool set = (*status >> err.bit) & 1;
            if (set)
                expected[err.key].forced = QStringLiteral("Aucune mesure");
            flags.insert(QStringLiteral("__temp_err_%1__").arg(err.key), set);
        }
    }

    qsizetype values = 0;
    for (const auto &item : update.items()) {
        if (item.first.startsWith(QLatin1String("__"))) {
            require(flags.contains(item.first) && item.second.toBool() == flags.value(item.first));
            continue;
        }
        const auto e = expected.constFind(item.first);
        require(e != expected.constEnd());
        check_row_text(*e, item.second.toString());
        ++values;
    }
    require(values == expected.size());

    // A small ring, so wrap-around and reads out of range are reached.
    HistoryBuffer ring(size > 0 ? 1 + data[0] % 8 : 1);
    double t = 0;
    for (const auto &item : update.items()) {
        const QString text = DataModel::value_text(item.second);
        ring.append(t, text.size());
        t += 0.8;
    }
    for (int i = -1; i <= ring.size(); ++i)
        (void)ring.at(i);
    return 0;
}
