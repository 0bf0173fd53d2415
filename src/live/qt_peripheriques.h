#pragma once

// The inputs/outputs tab: the controller's inputs and outputs as the poll
// reports them, forcing of the outputs and the regulation's stop and restart.
// Every write runs through the device runner; the widgets change only on the
// GUI thread.

#include "shell/qt_tab_contract.h"

#include <QHash>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class AppCore;
class DataModel;
class DeviceRunner;
struct PollRow;
class QButtonGroup;
class QComboBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QVBoxLayout;
class ToggleSwitch;
class _GaugeWidget;
struct OutputWrite;
struct BleTestWrite;

class PeripheriquesTab : public ControlTab, public ModelBoundTab
{
    Q_OBJECT
public:
    // Without a runner the tab makes one on the core's connection. The radio
    // test card is built only when ble_test_card is on.
    PeripheriquesTab(AppCore *app_core, DataModel *model, DeviceRunner *runner = nullptr, QWidget *parent = nullptr,
                     bool ble_test_card = false);
    ~PeripheriquesTab() override;

    void set_model(DataModel *model) override;
    void reset_display() override;

    // Widgets by entry key, for the window and the tests.
    QLabel *ai_value(const QString &key) const { return _ai_vals.value(key); }
    QProgressBar *ai_bar(const QString &key) const { return _ai_bars.value(key); }
    QLabel *di_badge(const QString &key) const { return _di_badges.value(key); }
    QLabel *do_badge(const QString &key) const { return _do_badges.value(key); }
    ToggleSwitch *do_switch(const QString &key) const { return _do_switches.value(key); }
    _GaugeWidget *ao_gauge(const QString &key) const { return _ao_gauges.value(key); }
    QLabel *ao_volt(const QString &key) const { return _ao_volts.value(key); }
    QSlider *ao_slider(const QString &key) const { return _ao_sliders.value(key); }
    QPushButton *ao_apply(const QString &key) const { return _ao_apply.value(key); }
    QLabel *regul_badge() const { return _regul_badge; }
    ToggleSwitch *regul_switch() const { return _regul_switch; }

    // Only with the radio test card.
    QFrame *_ble_card = nullptr;
    QLabel *_ble_sec = nullptr;

    // The card colour of an AI or AO key.
    static QString card_color(const QString &key);
    // The bar position for an AI value v (ppm: 1000 fills it; else −5 to 40 °C).
    static int ai_bar_value(double v, bool ppm);
    // Whether regulation counts as running for an EtatRegul text.
    static bool regul_running(const QString &text);

Q_SIGNALS:
    void show_warning(const QString &title, const QString &message);

private Q_SLOTS:
    void _on_value(const QString &key, const QString &text);

private:
    void build();
    QFrame *build_regul_card();
    QWidget *build_ai_row();
    QWidget *build_io_columns();
    QWidget *build_ao_row();
    QFrame *build_ble_card();
    void add_badge_row(QVBoxLayout *card, const PollRow &row, bool with_switch);

    void on_warning(const QString &title, const QString &message);
    // A warning box with the line that says what was read back.
    void warn_read_back(const QString &title, const QString &text, const QString &line);
    bool regulation_running() const;
    bool ask_forcing(bool analogue);
    void on_do_clicked(const QString &key, bool on);
    void on_ao_apply(const QString &key);
    void on_regul_clicked(bool on);
    // A write that got no reply in time: what the controller was read to hold
    // goes to the model, and only a write not found done is reported.
    void _output_settled(const QString &key, const OutputWrite &w, bool analogue);
    void _regul_settled(const OutputWrite &w, const QString &what);
    const PollRow *regul_row() const;
    void start_ble_test();
    void stop_ble_test();
    // Without a reply in time: the status line takes what the controller was
    // read to hold, and only a command not found done is reported.
    void _ble_test_settled(const BleTestWrite &w, quint16 value);

    // The controller's state of an output, as the model last gave it.
    void restore_do(const QString &key);
    void restore_ao(const QString &key);
    void restore_regul();

    void show_regul(const QString &text);
    void show_do(const QString &key, const QString &text);
    void show_di(const QString &key, const QString &text);
    void show_ai(const QString &key, const QString &text);
    // The gauge, volt label and (while regulation runs) slider follow the
    // number of the key's reading in the model.
    void show_ao(const QString &key);
    QString model_text(const QString &key, const QString &fallback) const;
    std::optional<double> model_number(const QString &key) const;
    const PollRow *row_of(const QString &key) const;

    AppCore *_app = nullptr;
    QPointer<DataModel> _model;
    DeviceRunner *_runner = nullptr;
    std::unique_ptr<DeviceRunner> _own_runner;
    bool _with_ble_card = false;

    QHash<QString, QLabel *> _ai_vals;
    QHash<QString, QProgressBar *> _ai_bars;
    QHash<QString, QLabel *> _di_badges;
    QHash<QString, QLabel *> _do_badges;
    QHash<QString, ToggleSwitch *> _do_switches;
    QHash<QString, _GaugeWidget *> _ao_gauges;
    QHash<QString, QLabel *> _ao_volts;
    QHash<QString, QSlider *> _ao_sliders;
    QHash<QString, QPushButton *> _ao_apply;
    QLabel *_regul_badge = nullptr;
    ToggleSwitch *_regul_switch = nullptr;
    QLabel *_ble_state = nullptr;
    QLabel *_ble_status = nullptr;
    QComboBox *_ble_channel = nullptr;
    QButtonGroup *_ble_antenna = nullptr;
};
