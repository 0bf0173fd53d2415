#pragma once

// The small modal dialogs that edit one parameter: a common header, a choice
// list, a spin box with its linked slider, or a dotted address for an IPv4
// pair, and the button row with the factory-value button. Everything here
// runs on the GUI thread, the factory read included. Nothing is written to a
// controller: callers write the result themselves.

#include "link/app_configs.h"

#include <QDialog>
#include <QString>

#include <array>
#include <functional>
#include <optional>

class QComboBox;
class QDoubleSpinBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QVBoxLayout;

// The factory value of a connector, or nothing when the controller is silent.
using FactoryReader = std::function<std::optional<quint32>(int connector)>;

extern const QString BTN_PRIMARY_STYLE;
extern const QString BTN_SECONDARY_STYLE;
extern const QString BTN_FACTORY_STYLE;

inline constexpr char RESTART_WARNING_HTML[] =
    "<span style='color:#e67e22;'>⚠ Modification nécessitant un redémarrage de l'ORVELA3</span>";

// Name band, yellow strip, title, description, range and restart line, and a
// separator. A pair name ("P111-P112") warns when either code needs a restart.
void build_param_header(QVBoxLayout *layout, const QString &name, const ParamRow &cfg);

// The factory value as the codec reads the parameter: the low 16 bits,
// signed except for the rows that span the whole word (P117, P118).
int factory_word_value(quint32 value, bool unsigned_word);

// "🏭  Valeur d'usine": on click reads the connector through reader and hands
// the value (see factory_word_value) to on_value; a silent controller or a
// failing callback is reported in a box. log_suffix is appended to the log
// line of a failing callback.
QPushButton *make_factory_button(int connector, FactoryReader reader, std::function<void(int)> on_value,
                                 bool unsigned_word = false, const QString &log_suffix = QString(),
                                 QWidget *parent = nullptr);

// The frame that every editor shares: title, width, header and bottom panel.
class _ParamDialogFrame : public QDialog
{
    Q_OBJECT
public:
    _ParamDialogFrame(const QString &name, const ParamRow &header_row, int panel_spacing, QWidget *parent);

    QVBoxLayout *panel() const { return _panel; }
    QPushButton *factory_button() const { return _btn_factory; }
    QPushButton *cancel_button() const { return _btn_cancel; }
    QPushButton *ok_button() const { return _btn_ok; }

protected:
    // Adds the button row at the end of the panel; factory may be null.
    void add_buttons(QPushButton *factory, const QString &cancel_text);

private:
    QVBoxLayout *_panel = nullptr;
    QPushButton *_btn_factory = nullptr;
    QPushButton *_btn_cancel = nullptr;
    QPushButton *_btn_ok = nullptr;
};

// The choice and numeric dialog. Runs modally; after acceptance val_int holds
// the raw value (negative for a negative number; the write keeps the low 16
// bits) and display_val its text as the codec writes a read value.
class ParamEditDialog : public _ParamDialogFrame
{
    Q_OBJECT
public:
    // What the two tabs change in the common look.
    struct Options
    {
        int panel_spacing = 10;
        QString cancel_text = QStringLiteral("❌ Annuler");
        QString factory_log_suffix;
    };

    ParamEditDialog(const QString &name, const ParamRow &cfg, const QString &current_value,
                    FactoryReader factory_reader, QWidget *parent = nullptr);
    ParamEditDialog(const QString &name, const ParamRow &cfg, const QString &current_value,
                    FactoryReader factory_reader, const Options &options, QWidget *parent = nullptr);
    ~ParamEditDialog() override;

    std::optional<int> val_int;
    std::optional<QString> display_val;

    // Editors, for the callers' tests; null when the row's kind has none.
    QComboBox *combo() const { return _combo; }
    QDoubleSpinBox *spin() const { return _spin; }
    QSlider *slider() const { return _slider; }
    // The numeric editor's red line: why the typed value is refused.
    QLabel *error_line() const { return _error; }

    // Limits and step of a "raw" row, with the defaults of a row without them.
    static double row_min(const ParamRow &cfg);
    static double row_max(const ParamRow &cfg);
    static double row_step(const ParamRow &cfg);
    // Digits after the point in the step's shortest writing.
    static int step_decimals(double step);
    // The first number of a display text ("," reads as "."); 0 without one.
    static double first_number(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _build_choice(const QString &current);
    void _build_numeric(const QString &current);
    void _factory_choice(int value);
    void _factory_numeric(int value);
    void _on_validate();
    double _slider_value(int position) const;
    int _slider_position(double value) const;
    std::optional<QString> _typed_fault(const QString &text) const;
    bool _refuse_typed();
    void _set_fault(std::optional<QString> fault);
    QString _number_text(double value) const;

    ParamRow _cfg;
    QComboBox *_combo = nullptr;
    QDoubleSpinBox *_spin = nullptr;
    QSlider *_slider = nullptr;
    QLabel *_error = nullptr;
    // The spin box puts its last valid value back over a bad text when it
    // loses focus, so the fault is kept from the user's own edits.
    std::optional<QString> _edit_fault;
    bool _left_by_mouse = false;  // how the spin box last lost the focus
    double _min = 0, _max = 0, _step = 1;
    int _decimals = 0;
};

// The address of an IPv4 pair in one dotted field. After acceptance octets
// holds A, B, C, D: the high half is A*256+B, the low half C*256+D.
class IpPairDialog : public _ParamDialogFrame
{
    Q_OBJECT
public:
    IpPairDialog(const ParamRow &low_row, const ParamRow &high_row, const QString &current_address,
                 FactoryReader factory_reader, QWidget *parent = nullptr);

    std::optional<std::array<int, 4>> octets;

    QLineEdit *field() const { return _field; }

    // The four octets of a typed address, or the French reason it is refused.
    struct Parsed
    {
        std::optional<std::array<int, 4>> octets;
        QString error;
    };
    static Parsed parse_address(const QString &text);

private:
    void _on_factory();
    void _on_validate();

    QLineEdit *_field = nullptr;
    FactoryReader _reader;
    int _low_conn = 0;
    int _high_conn = 0;
};

// Plain-text warning or information box on parent, run modally.
void param_warning(QWidget *parent, const QString &title, const QString &text);
void param_information(QWidget *parent, const QString &title, const QString &text);
