/*
 * Turns raw 16-bit words into display texts and back, and fetches whole groups of words from a
 * controller. _read_params_from_device asks for each wanted group once, picks the rows' words out
 * of the reply and passes them through _decode_param, so its result is ready for the data model.
 * _display_to_raw is the way back for single values; address halves go through _ip_half_from_text
 * and _ip_from_halves instead.
 */
#include "params/qt_params_codec.h"

#include "link/dvk_driver.h"
#include "link/number_format.h"

#include <QThread>

#include <cmath>

bool _is_reboot_param(const QString &code)
{
    for (const char *c : _REBOOT_PARAMS)
        if (code == QLatin1String(c))
            return true;
    return false;
}

QString _decode_param(quint16 raw_val, const ParamRow &cfg)
{
    if (cfg.type == QLatin1String("map")) {
        if (const auto label = choice_label(cfg.map, raw_val))
            return *label;
        return QStringLiteral("Val:%1").arg(raw_val);
    }
    const int signed_val = raw_val > 32767 ? int(raw_val) - 65536 : int(raw_val);
    if (cfg.type == QLatin1String("ip_lsb") || cfg.type == QLatin1String("ip_msb"))
        return QString::number(signed_val);

    // BACnet ids span the whole word.
    const bool unsigned_row = cfg.max && *cfg.max > 32767;
    // Raw 65535 stays 65535 when the row's maximum is above 32767 and is -1 otherwise.
    const int value = unsigned_row ? int(raw_val) : signed_val;
    // With scale 10, raw 215 becomes 21.5; a scale of 0 or 1 leaves the integer as it is.
    const QString number = cfg.scale > 1 ? format_fixed(double(value) / double(cfg.scale), 1) : QString::number(value);
    return cfg.unit.isEmpty() ? number : number + QLatin1Char(' ') + cfg.unit;
}

std::optional<quint16> _display_to_raw(const std::optional<QString> &display, const ParamRow &cfg)
{
    if (!display)
        return std::nullopt;
    const QString text = display->trimmed();
    if (text.isEmpty() || text == QLatin1String("--"))
        return std::nullopt;
    if (cfg.type == QLatin1String("ip_lsb") || cfg.type == QLatin1String("ip_msb"))
        return std::nullopt;
    if (cfg.type == QLatin1String("map")) {
        if (const auto raw = choice_raw(cfg.map, text))
            return quint16(*raw & 0xFFFF);
        return std::nullopt;
    }
    const auto number = parse_number(text);
    if (!number || !std::isfinite(*number))
        return std::nullopt;
    // Rounded, not truncated: a decimal times the scale can land just under the integer it stands
    // for.
    const double scaled = std::nearbyint(*number * double(cfg.scale > 0 ? cfg.scale : 1));
    // Far outside any word: not a value this row can hold.
    if (std::fabs(scaled) > 1e15)
        return std::nullopt;
    qint64 raw = qint64(scaled);
    // -5 becomes 65531, the word that _decode_param reads as -5 on a signed row.
    if (raw < 0)
        raw += 65536;
    return quint16(raw & 0xFFFF);
}

std::optional<quint16> _ip_half_from_text(const QString &text)
{
    const auto number = parse_number_exact(text);
    if (!number || !std::isfinite(*number) || std::floor(*number) != *number || std::fabs(*number) > 1e9)
        return std::nullopt;
    // The remainder keeps the dividend's sign: -1 stays -1 here and becomes 65535 below.
    qint64 v = qint64(*number) % 65536;
    if (v < 0)
        v += 65536;
    return quint16(v);
}

QString _ip_from_halves(quint16 msb, quint16 lsb)
{
    return QStringLiteral("%1.%2.%3.%4").arg(msb >> 8).arg(msb & 0xFF).arg(lsb >> 8).arg(lsb & 0xFF);
}

ParamReadResult _read_params_from_device(const DvkDriver &dvk, const ParamTable &param_config, double ack_timeout,
                                         const std::optional<std::set<int>> &groups_filter)
{
    std::set<int> groups;
    for (const ParamRow &row : param_config)
        if (!groups_filter || groups_filter->count(row.group))
            groups.insert(row.group);

    ParamReadResult result;
    int failures = 0;
    for (int group : groups) {
        const auto words = dvk.read_group_parameter(group, ack_timeout);
        if (!words) {
            result.silent_groups.push_back(group);
            ++failures;
            // A reply resets the count, so isolated silent groups are only listed. Values already
            // read stay in the result on this early return.
            if (failures >= 2) {
                result.no_response = true;
                return result;
            }
            continue;
        }
        failures = 0;
        for (const ParamRow &row : param_config)
            if (row.group == group && row.gp_idx >= 0 && row.gp_idx < int(words->size()))
                result.values.append({row.code, _decode_param((*words)[size_t(row.gp_idx)], row)});
        QThread::msleep(10);
    }
    // Covers what the count cannot: with a single group asked, failures stops at 1. An empty set
    // of groups is no failure.
    if (!groups.empty() && result.values.isEmpty())
        result.no_response = true;
    return result;
}
