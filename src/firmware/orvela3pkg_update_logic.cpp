/*
 * Decides, from version texts alone, whether each section of a package is flashed, skipped or
 * blocked on a controller. Versions are parsed into three numbers and compared, a first decision
 * is taken per section, and an update is then tested against the minimum versions the package asks
 * for. The regulation section is settled first because the BLE section may need a regulation
 * version that only this package brings. When the user later drops the regulation section, the BLE
 * part has to be checked again through recheck_plan_after_choice.
 */
#include "firmware/orvela3pkg_update_logic.h"

#include <QRegularExpression>

#include <limits>

namespace {

// Stops at the largest value instead of wrapping round, so a huge number never compares as a small
// one. With max 18446744073709551615 and v at 1844674407370955161, a next digit 5 still fits
// exactly, while 6 makes the test true and max is returned. The digits must be ASCII, as the [0-9]
// pattern ensures.
qulonglong saturating_number(const QString &digits)
{
    qulonglong v = 0;
    constexpr qulonglong max = std::numeric_limits<qulonglong>::max();
    for (const QChar c : digits) {
        const qulonglong d = qulonglong(c.unicode() - '0');
        if (v > (max - d) / 10)
            return max;
        v = v * 10 + d;
    }
    return v;
}

struct Decision
{
    QString action;
    QString reason;
};

// The tests run in a fixed order: unreadable target, unknown current version, equal, newer than
// the target, older. An unknown current version leads to a flash even when downgrades are
// forbidden, since no downgrade can be established.
Decision decide(const QString &name, const QString &current, const QString &target, bool downgrade_allowed)
{
    // A package that does not say what it brings is the package's fault, not
    // the controller's: nothing of that section is flashed.
    if (!parse_version(target))
        return {ACTION_BLOCKED, QStringLiteral("Version cible illisible dans le package : '%1'").arg(target)};
    const std::optional<int> cmp = compare_versions(current, target);
    if (!cmp)
        return {ACTION_UPDATE, QStringLiteral("Version %1 actuelle inconnue — flash forcé").arg(name)};
    if (*cmp == 0)
        return {ACTION_SKIP, QStringLiteral("%1 déjà en version %2").arg(name, target)};
    if (*cmp > 0) {
        if (!downgrade_allowed)
            return {ACTION_BLOCKED, QStringLiteral("Downgrade %1 %2 -> %3 interdit").arg(name, current, target)};
        return {ACTION_UPDATE, QStringLiteral("Downgrade %1 %2 -> %3 (autorisé)").arg(name, current, target)};
    }
    return {ACTION_UPDATE, QStringLiteral("Mise à jour %1 %2 -> %3").arg(name, current, target)};
}

// The reason of a failed minimum, or nothing when it passes.
std::optional<QString> check_minimum(const QString &actual, const QString &minimum, const QString &label)
{
    if (minimum.isEmpty())
        return std::nullopt;
    const std::optional<int> cmp = compare_versions(actual, minimum);
    // Only a version that was read and is too low fails. An actual version of "--" against a
    // minimum of "1.2" passes.
    if (!cmp || *cmp >= 0)
        return std::nullopt;
    return QStringLiteral("%1 actuel %2 < minimum requis %3").arg(label, actual, minimum);
}

QString shown(const QString &v) { return v.isEmpty() ? QStringLiteral("--") : v; }

}  // namespace

bool UpdatePlan::has_blocker() const
{
    return regul.action == QLatin1String(ACTION_BLOCKED) || ble.action == QLatin1String(ACTION_BLOCKED);
}

bool UpdatePlan::has_update() const
{
    return regul.action == QLatin1String(ACTION_UPDATE) || ble.action == QLatin1String(ACTION_UPDATE);
}

// Text after the numbers is ignored and a missing third number counts as 0: "1.2" gives 1, 2, 0
// and "1.2.3-rc" gives 1, 2, 3, but "v1.2" gives nothing.
std::optional<VersionTriple> parse_version(const QString &s)
{
    if (s.isEmpty() || s == QLatin1String("--"))
        return std::nullopt;
    static const QRegularExpression re(QStringLiteral("^\\s*([0-9]+)\\.([0-9]+)(?:\\.([0-9]+))?"));
    const QRegularExpressionMatch m = re.match(s);
    if (!m.hasMatch())
        return std::nullopt;
    return VersionTriple{saturating_number(m.captured(1)), saturating_number(m.captured(2)),
                         m.captured(3).isEmpty() ? 0 : saturating_number(m.captured(3))};
}

std::optional<int> compare_versions(const QString &a, const QString &b)
{
    const auto va = parse_version(a);
    const auto vb = parse_version(b);
    if (!va || !vb)
        return std::nullopt;
    // The arrays compare number by number from the left, so "1.10" is above "1.9.7", which a text
    // comparison would reverse.
    return *va < *vb ? -1 : (*va > *vb ? 1 : 0);
}

UpdatePlan compute_plan(const OrvelaPackage &pkg, const QString &current_regul, const QString &current_ble,
                        const QString &current_regul_boot, const QString &current_ble_boot)
{
    const bool downgrade = pkg.downgrade_allowed;

    Decision regul = decide(QStringLiteral("Régul"), current_regul, pkg.regul.fw_version, downgrade);
    // Minimums matter only to a section about to be flashed; a skip or a block stays as decided.
    if (regul.action == QLatin1String(ACTION_UPDATE)) {
        if (const auto fail = check_minimum(current_regul_boot, pkg.regul.min_compat_1, QStringLiteral("Bootloader régul")))
            regul = {ACTION_BLOCKED, *fail};
    }
    // The regulation version the controller will have once this section is handled. With 1.0.0
    // installed, 2.0.0 in the package and a BLE minimum of 1.5, BLE passes if regulation is
    // updated and is blocked if regulation is blocked.
    const QString regul_after = regul.action == QLatin1String(ACTION_BLOCKED) ? current_regul : pkg.regul.fw_version;

    Decision ble = decide(QStringLiteral("BLE"), current_ble, pkg.ble.fw_version, downgrade);
    if (ble.action == QLatin1String(ACTION_UPDATE)) {
        if (const auto fail = check_minimum(current_ble_boot, pkg.ble.min_compat_1, QStringLiteral("Bootloader BLE")))
            ble = {ACTION_BLOCKED, *fail};
        else if (const auto fail2 = check_minimum(regul_after, pkg.ble.min_compat_2, QStringLiteral("Appli régul")))
            ble = {ACTION_BLOCKED, *fail2};
    }

    UpdatePlan plan;
    plan.regul = {SECTION_REGUL, regul.action, regul.reason, shown(current_regul), pkg.regul.fw_version};
    plan.ble = {SECTION_BLE, ble.action, ble.reason, shown(current_ble), pkg.ble.fw_version};
    return plan;
}

// Can only turn a BLE update into a block, never the reverse. Dropping regulation leaves its
// current version in place, so a BLE minimum that 2.0.0 would have met may now fail against 1.0.0.
void recheck_plan_after_choice(UpdatePlan &plan, const OrvelaPackage &pkg, const QString &current_regul)
{
    if (plan.ble.action != QLatin1String(ACTION_UPDATE))
        return;
    const QString regul_after = plan.regul.action == QLatin1String(ACTION_UPDATE) ? pkg.regul.fw_version : current_regul;
    if (const auto fail = check_minimum(regul_after, pkg.ble.min_compat_2, QStringLiteral("Appli régul"))) {
        plan.ble.action = QString::fromLatin1(ACTION_BLOCKED);
        plan.ble.reason = *fail;
    }
}
