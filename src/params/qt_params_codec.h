#pragma once

// Parameters travel as raw 16-bit words and live in the data model as
// display texts under their codes; this is the conversion both ways and the
// read of whole parameter groups from a controller.

#include "link/app_configs.h"
#include "link/data_model.h"

#include <QString>

#include <optional>
#include <set>
#include <vector>

class DvkDriver;

// Codes whose new value the controller applies only after a restart.
inline constexpr const char *_REBOOT_PARAMS[] = {"P42", "P71", "P90", "P100", "P110", "P111",
                                                 "P112", "P113", "P114", "P115", "P116", "P117"};
bool _is_reboot_param(const QString &code);

// Display text of a raw word for its row; never fails for a row of the table.
QString _decode_param(quint16 raw_val, const ParamRow &cfg);

// Raw word of a display text, or nothing when the text cannot be converted
// (empty, "--", an unknown choice, an IP half, no leading number).
std::optional<quint16> _display_to_raw(const std::optional<QString> &display, const ParamRow &cfg);

// The 16-bit half held by the text of an IP-address parameter: the number
// modulo 65536, so signed and unsigned texts read the same.
std::optional<quint16> _ip_half_from_text(const QString &text);
// "A.B.C.D" from the high ("ip_msb") and low ("ip_lsb") halves.
QString _ip_from_halves(quint16 msb, quint16 lsb);

// Result of a group read: the display texts of every group that answered, in
// table order, and whether the read counts as failed (no reply).
struct ParamReadResult
{
    DataUpdates values;
    bool no_response = false;
    // Groups asked that gave no reply, ascending: their texts were not refreshed.
    std::vector<int> silent_groups;
};

// Reads the groups of the table (all of them, or those of the filter) in
// ascending order. Two silent groups in a row end the read as failed; so does
// a read that got nothing at all. Blocking; never throws for a silent link.
ParamReadResult _read_params_from_device(const DvkDriver &dvk, const ParamTable &param_config, double ack_timeout,
                                         const std::optional<std::set<int>> &groups_filter = std::nullopt);
