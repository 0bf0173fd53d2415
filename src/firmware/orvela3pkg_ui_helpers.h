#pragma once

#include "firmware/orvela3pkg_format.h"
#include "firmware/orvela3pkg_update_logic.h"

#include <QDialog>
#include <QString>

#include <optional>

class DataModel;
class QCheckBox;
class QPushButton;

// What the update windows and the package worker share around a package.

struct FmwVersions
{
    QString app;   // "X.Y.Z", empty when absent
    QString boot;  // "X.Y", empty when absent
};

struct CurrentVersions
{
    QString regul;
    QString regul_boot;
    QString ble;
    QString ble_boot;
};

// "1.2.3 (0xDEADBEEF) - boot 1.0" -> 1.2.3 and 1.0.
FmwVersions parse_fmw_string(const QString &text);
CurrentVersions extract_versions_from_model(const DataModel *model);

QString action_label(const QString &action);
QString action_symbol(const QString &action);
QString format_plan_summary(const UpdatePlan &plan);

// A new file "orvela3pkg_*<suffix>" in the temporary folder, open to this user
// only, holding the section's image. Raises PackageFileError (nothing left behind).
QString write_section_tempfile(const Section &section, const QString &suffix = QStringLiteral(".bin"));
void cleanup_tempfile(const std::optional<QString> &path);

UpdatePlan &force_plan_sections(UpdatePlan &plan, bool force_regul, bool force_ble);

class SelectSectionsDialog : public QDialog
{
    Q_OBJECT
public:
    SelectSectionsDialog(QWidget *parent, const QString &pkg_name, const UpdatePlan &plan);

    bool flash_regul = false;
    bool flash_ble = false;

    QCheckBox *regul_box() const { return m_regul; }
    QCheckBox *ble_box() const { return m_ble; }
    QPushButton *launch_button() const { return m_launch; }

private:
    QCheckBox *m_regul = nullptr;
    QCheckBox *m_ble = nullptr;
    QPushButton *m_launch = nullptr;
};

class AlreadyUpToDateDialog : public QDialog
{
    Q_OBJECT
public:
    AlreadyUpToDateDialog(QWidget *parent, const UpdatePlan &plan, bool several = false);

    bool force_regul = false;
    bool force_ble = false;

    QCheckBox *regul_box() const { return m_regul; }
    QCheckBox *ble_box() const { return m_ble; }
    QPushButton *force_button() const { return m_force; }

private:
    QCheckBox *m_regul = nullptr;
    QCheckBox *m_ble = nullptr;
    QPushButton *m_force = nullptr;
};
