#pragma once

// The administrators' firmware file generator: the unified-image merge page
// and the package page, which builds a ".orvela3pkg" from the two
// applications, can load one to rebuild it, and can write both unified
// images beside it.

#include "firmware/qt_builder_dialogs.h"

#include <QDialog>
#include <QGroupBox>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTabWidget;
class _MergeTab;

// ---------------------------------------------------------------- version spin boxes

using SpinRow = QList<QSpinBox *>;

QSpinBox *_mk_spin(QWidget *parent = nullptr);
// A row of three (two) spin boxes separated by "." labels; `spins` receives them.
QWidget *_triple_spin(SpinRow &spins, QWidget *parent = nullptr);
QWidget *_double_spin(SpinRow &spins, QWidget *parent = nullptr);
QString _fmt3(const SpinRow &spins);
QString _fmt2(const SpinRow &spins);
// Sets the boxes from a version text, missing parts as 0, stopping at the
// first part that is no whole number; numbers are held to 0..255.
void _set_triple(const SpinRow &spins, const QString &version);
void _set_double(const SpinRow &spins, const QString &version);
// The numbers of a version text, for comparison; {0} for a text with a part
// that is no whole number.
std::vector<qint64> _ver_tuple(const QString &version);

// A file name made of `name`: no folder separators, "..", drive colons or
// control characters, so that it cannot point anywhere but the chosen folder.
QString safe_file_name(const QString &name);

// ---------------------------------------------------------------- one section form

class _SectionBox : public QGroupBox
{
    Q_OBJECT
public:
    _SectionBox(const QString &title, const QString &type_label, bool has_min_regul, const QString &boot_label,
                QWidget *parent = nullptr);

    void set_file_dialogs(const BuilderFileDialogs &dialogs) { _dialogs = dialogs; }

    QString type_label() const { return _type; }
    QString bin_path() const { return _bin_path; }
    QString boot_path() const { return _boot_path; }

    QString version() const { return _fmt3(_ver); }
    QString min_boot() const { return _fmt2(_boot_ver); }
    QString min_regul() const { return _has_min_regul ? _fmt3(_regul_ver) : QString(); }
    void set_version(const QString &v) { _set_triple(_ver, v); }
    void set_min_boot(const QString &v) { _set_double(_boot_ver, v); }
    void set_min_regul(const QString &v);

    void set_bin_path(const QString &path);
    void set_boot_path(const QString &path);
    void set_boot_visible(bool visible);
    bool boot_visible() const;

    // Whole contents; raise PackageFileError when the file cannot be read.
    QByteArray read_bin() const;
    QByteArray read_boot() const;

    const SpinRow &version_spins() const { return _ver; }
    const SpinRow &min_boot_spins() const { return _boot_ver; }

private:
    BuilderFileDialogs _dialogs = BuilderFileDialogs::system();
    QString _type;
    bool _has_min_regul;
    QString _bin_path;
    QString _boot_path;
    SpinRow _ver;
    SpinRow _boot_ver;
    SpinRow _regul_ver;
    QLabel *_bin_file = nullptr;
    QProgressBar *_bar = nullptr;
    QList<QWidget *> _boot_row;
    QLabel *_boot_file = nullptr;
    QLabel *_info = nullptr;
};

// ---------------------------------------------------------------- recap before generation

class _RecapDialog : public QDialog
{
    Q_OBJECT
public:
    _RecapDialog(const QString &title, const QString &text, QWidget *parent = nullptr);

    QPushButton *confirm_button() const { return _confirm; }
    QPushButton *cancel_button() const { return _cancel; }
    QString text() const { return _text; }

private:
    QString _text;
    QPushButton *_confirm = nullptr;
    QPushButton *_cancel = nullptr;
};

// ---------------------------------------------------------------- package page

class _PackageTab : public QWidget
{
    Q_OBJECT
public:
    explicit _PackageTab(QWidget *parent = nullptr);

    void set_file_dialogs(const BuilderFileDialogs &dialogs);

    _SectionBox *regul_box() const { return _regul; }
    _SectionBox *ble_box() const { return _ble; }
    QLineEdit *name_edit() const { return _name; }
    QCheckBox *downgrade_check() const { return _downgrade; }
    QCheckBox *unified_check() const { return _unified; }
    QPushButton *load_button() const { return _btn_load; }
    QPushButton *generate_button() const { return _btn_generate; }

    // The warnings that hold for the forms, in their order.
    QStringList _validate() const;
    // The name typed, or the automatic one.
    QString package_name() const;
    QString _build_recap(const QString &name, qint64 regul_size, qint64 ble_size) const;

    void _on_load();
    void _on_generate();

private:
    // Writes both payloads into "_loaded_bins" beside the package; gives the
    // folder's path, raises PackageFileError.
    QString _extract(const QString &package_path, const QByteArray &regul, const QByteArray &ble) const;

    BuilderFileDialogs _dialogs = BuilderFileDialogs::system();
    QPushButton *_btn_load = nullptr;
    QLineEdit *_name = nullptr;
    _SectionBox *_regul = nullptr;
    _SectionBox *_ble = nullptr;
    QCheckBox *_downgrade = nullptr;
    QCheckBox *_unified = nullptr;
    QPushButton *_btn_generate = nullptr;
};

// ---------------------------------------------------------------- the window

class BuilderWindow : public QWidget
{
    Q_OBJECT
public:
    BuilderWindow();

    // Replaces the file dialogs of both pages.
    void set_file_dialogs(const BuilderFileDialogs &dialogs);

    QTabWidget *tabs() const { return _tabs; }
    _MergeTab *merge_tab() const { return _merge; }
    _PackageTab *package_tab() const { return _package; }
    QPushButton *quit_button() const { return _btn_quit; }

private:
    QTabWidget *_tabs = nullptr;
    _MergeTab *_merge = nullptr;
    _PackageTab *_package = nullptr;
    QPushButton *_btn_quit = nullptr;
};
