/*
 * Declares a page widget that shows text readings from a data model, with its child widgets kept
 * in hashes by key and in single pointers. The slot _on_value takes a key with its text, and the
 * on_ bindings take the text of one reading, or a key as well where several widgets share a
 * handler. The underscore operations change the look of a block or an icon. The flag behind
 * is_cmd_on_offset() is atomic because another thread reads it; the other members are plain and
 * belong to the GUI thread.
 */
#pragma once

// The dashboard: the controller's live regulation state on one scrolling page,
// with the virtual room-unit buttons. A press only emits its bit; the control
// window's command queue sends it and the answer returns through the model.

#include "live/qt_chip_value_label.h"
#include "shell/qt_tab_contract.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

#include <atomic>
#include <optional>

// Pointers to these types are enough here, so the header does not pull in their definitions. A
// file that calls through gauge(), speed_tile() or fan_widget() has to include them itself.
class AppCore;
class DataModel;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class _FanWidget;
class _GaugeWidget;
class _ScaleBar;
class _SpeedTile;

// Bits of button_pressed.
enum class DashboardButton : int
{
    // The values are bit positions and not masks: HighSpeed is 6, so its mask would be 1 << 6 =
    // 64. Renumbering an entry changes which bit a press stands for.
    Plus = 0,
    Minus = 1,
    Presence = 2,
    Auto = 3,
    LowSpeed = 4,
    MediumSpeed = 5,
    HighSpeed = 6,
    OnOff = 7,
};

// Q_OBJECT needs the QObject-derived base at the head of the list, so ControlTab has to stay
// before the two other bases.
class AccueilTab : public ControlTab, public ModelBoundTab, public RoomUnitTab
{
    Q_OBJECT
public:
    AccueilTab(AppCore *app_core, DataModel *model, QWidget *parent = nullptr);

    void set_model(DataModel *model) override;
    void reset_display() override;
    void reset_after_logout() override;
    // Read by the command worker thread.
    bool is_cmd_on_offset() const override { return _p14_on_offset.load(); }

    // Gauge side for an outputs card W wide in a tab H high.
    static int gauge_size_for(int card_width, int tab_height);

    // What the tests and the window look at.
    bool fan_mode_auto() const { return _fan_auto; }
    bool vent_block_enabled() const { return _vent_enabled; }
    // These lookups use value(), which returns a null pointer for an unknown key and does not
    // insert an entry as operator[] would. Callers have to be ready for null.
    ChipValueLabel *chip_value(const QString &key) const { return _temp_vals.value(key); }
    QLabel *reg_badge(const QString &key) const { return _reg_vals.value(key); }
    QLabel *alarm_badge(const QString &key) const { return _alarm_bdgs.value(key); }
    QLabel *alarm_icon(const QString &key) const { return _alarm_icons.value(key); }
    _SpeedTile *speed_tile(const QString &key) const { return _speed_tiles.value(key); }
    _FanWidget *fan_widget(const QString &key) const { return _fan_widgets.value(key); }
    // ConsAirDamper, ConsBatElec, _vanneH, _vanneC, and "VitesseVentAna" for the fan gauge.
    _GaugeWidget *gauge(const QString &key) const;
    // An index outside the list also gives null, since QList::value checks the range.
    QLabel *valve_type_label(int index) const { return _vanne_type_lbls.value(index); }

protected:
    void resizeEvent(QResizeEvent *event) override;
    // Returning true here stops the event before the watched object sees it, so events that are
    // only observed have to be passed on.
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void _on_value(const QString &key, const QString &text);

private:
    void build();
    void update_gauge_size();
    QWidget *build_chip(const QString &key, const QString &caption, const QString &color);
    QFrame *build_setpoints_card();
    QFrame *build_regime_card();
    QFrame *build_sequence_card();
    QFrame *build_alarms_card();
    QFrame *build_power_card();
    QFrame *build_ventilation_card();
    QFrame *build_outputs_card();
    QPushButton *make_sign_button(const QString &sign, const QString &tooltip, DashboardButton bit);
    QLabel *make_icon_label(const QByteArray &svg, int label_size, int icon_size, const QString &background,
                            const QString &tooltip);

    // Bindings.
    void on_temp_chip(const QString &key, const QString &text);
    void on_tn(const QString &text);
    void on_tcons(const QString &text);
    void on_offset(const QString &text);
    void on_p10(const QString &text);
    void on_regime_prog(const QString &text);
    void on_etat_regul(const QString &text);
    void on_co2_level(const QString &text);
    void on_presence(const QString &text);
    void on_sequence(const QString &text);
    void on_changeover(const QString &text);
    void on_auth(const QString &text);
    void on_pi(const QString &text);
    void on_alarm(const QString &key, const QString &text);
    void on_ventilation(const QString &text);
    void on_mode_ventil(const QString &text);
    void on_speed(const QString &text);
    // The gauge takes the number of the key's reading.
    void on_gauge(_GaugeWidget *gauge, const QString &key);
    void on_p90(const QString &text);
    void _update_vanne_display();
    void _update_temp_scale();

public:
    // Operations of the page that the bindings use.
    void _apply_p14_button_placement(const QString &text);
    // Without an argument the parameter is nullopt, which differs from passing an empty text.
    void _refresh_speed_buttons(const std::optional<QString> &active_speed = std::nullopt);
    void _set_vent_block_enabled(bool on);
    void _set_presence_icon(bool occupied);
    void _set_seq_icon(const QString &text);
    void _set_power_icon(bool on);
    void _set_alarm_icon(QLabel *label, bool alarmed);
    QLabel *_badge(const QString &text, const QString &style_name);

private:
    void set_badge_look(QLabel *badge, const QString &style_name, int height);
    void set_pill(QLabel *label, const QString &background, const QString &color);
    void set_pi_color(const QString &color);
    void set_chip_placeholder(ChipValueLabel *label, bool after_logout);
    QString model_text(const QString &key, const QString &fallback) const;
    // The number the model's reading of a key carries; nothing without one.
    std::optional<double> model_number(const QString &key) const;

    AppCore *_app = nullptr;
    // QPointer turns null by itself when the model is destroyed, so it needs a test before use.
    // _app is a plain pointer and gives no such sign.
    QPointer<DataModel> _model;

    // The hashes hold plain pointers: if a widget is deleted before the page, its entry has to go
    // too, or the accessors above hand out a dangling pointer.
    QHash<QString, ChipValueLabel *> _temp_vals;
    QHash<QString, QLabel *> _reg_vals;
    QHash<QString, QLabel *> _alarm_icons;
    QHash<QString, QLabel *> _alarm_bdgs;
    QHash<QString, _SpeedTile *> _speed_tiles;
    QHash<QString, _FanWidget *> _fan_widgets;
    QHash<QString, _GaugeWidget *> _output_gauges;
    _GaugeWidget *_gauge_ventana = nullptr;
    QList<QLabel *> _vanne_type_lbls;

    QLabel *_tn_hero_lbl = nullptr;
    QLabel *_cons_hero_lbl = nullptr;
    QLabel *_lbl_offset = nullptr;
    QLabel *_reg_lbl_regime = nullptr;
    QLabel *_reg_lbl_seq = nullptr;
    QProgressBar *_pi_bar = nullptr;
    QLabel *_pi_val = nullptr;
    QString _pi_color;
    QLabel *_co2_badge = nullptr;
    QPushButton *_presence_btn = nullptr;
    QLabel *_presence_icon = nullptr;
    QLabel *_seq_icon = nullptr;
    QLabel *_co_hot = nullptr;
    QLabel *_co_cold = nullptr;
    QLabel *_co_luke = nullptr;
    QLabel *_auth_caption = nullptr;
    QFrame *_auth_sep = nullptr;
    QLabel *_auth_hot = nullptr;
    QLabel *_auth_cold = nullptr;
    QLabel *_auth_heat = nullptr;
    QPushButton *_power_btn = nullptr;
    QLabel *_power_lbl = nullptr;
    _ScaleBar *_scale_temp = nullptr;
    _ScaleBar *_scale_offset = nullptr;
    // There are two plus and minus pairs, while DashboardButton has a single Plus and a single
    // Minus.
    QPushButton *_btn_cons_plus = nullptr;
    QPushButton *_btn_cons_minus = nullptr;
    QPushButton *_btn_off_plus = nullptr;
    QPushButton *_btn_off_minus = nullptr;
    QWidget *_fans_container = nullptr;
    QWidget *_out_content = nullptr;
    QFrame *_out_card = nullptr;

    // Atomic so that is_cmd_on_offset() can be called off the GUI thread without a lock. It
    // protects this flag alone and gives no consistent view of the other members. It reads false
    // until something sets it.
    std::atomic<bool> _p14_on_offset{false};
    // Both flags start true, so fan_mode_auto() and vent_block_enabled() answer true before a
    // reading has arrived.
    bool _fan_auto = true;
    bool _vent_enabled = true;
};
