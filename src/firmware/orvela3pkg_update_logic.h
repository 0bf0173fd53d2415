#pragma once

#include "firmware/orvela3pkg_format.h"

#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>

// What to do with each section of a package on one controller, from the
// versions it reports. Pure functions.

inline constexpr char ACTION_UPDATE[] = "UPDATE";
inline constexpr char ACTION_SKIP[] = "SKIP";
inline constexpr char ACTION_BLOCKED[] = "BLOCKED";

struct SectionPlan
{
    int section_type = 0;
    QString action;
    QString reason;
    QString current_version;  // "--" when not known
    QString target_version;
};

struct UpdatePlan
{
    SectionPlan regul;
    SectionPlan ble;

    bool has_blocker() const;
    bool has_update() const;
};

using VersionTriple = std::array<qulonglong, 3>;

// Nothing for an empty text, "--" or a text that does not begin with "X.Y".
std::optional<VersionTriple> parse_version(const QString &s);
// -1, 0 or 1; nothing when either text holds no version.
std::optional<int> compare_versions(const QString &a, const QString &b);

UpdatePlan compute_plan(const OrvelaPackage &pkg, const QString &current_regul, const QString &current_ble,
                        const QString &current_regul_boot, const QString &current_ble_boot);

// After the user's choice of sections: a BLE section still to flash is checked
// again against the regulation version the controller will really run
// (its current one when the regulation section is no longer flashed).
void recheck_plan_after_choice(UpdatePlan &plan, const OrvelaPackage &pkg, const QString &current_regul);
