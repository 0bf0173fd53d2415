/*
 * Writes the chosen sections of a configuration to a text file. do_export checks the access level,
 * asks for sections and path, and gathers the values in a ConfigExportSource; config_file_lines
 * turns that into lines without touching the window or the disk. Values shown as labels or plain
 * words are brought back to codes and byte pairs on the way. Entries that an import would refuse
 * become comment lines, recognised by the CONFIG_NOT_EXPORTED prefix, which do_export counts to
 * warn the user. SectionSelectDialog also serves the import.
 */
#include "configfile/qt_config_io.h"
#include "configfile/config_texts.h"

#include <QCheckBox>
#include <QDir>
#include "shell/qt_file_dialog.h"
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>

#include "link/app_configs.h"
#include "link/app_constants.h"
#include "link/data_model.h"
#include "link/safe_file_write.h"
#include "link/qt_workers.h"
#include "shell/qt_styles.h"

namespace {

// Drops the first character and reads the rest: "X12" gives 12. A rest that is no number gives 0
// and so sorts ahead of the positive ones.
int code_number(const QString &code)
{
    return code.mid(1).toInt();
}

// Takes a minus sign but no plus, unlike config_decimal. Text with too many digits for 64 bits
// passes the pattern and still gives nothing.
std::optional<qint64> decimal_integer(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^-?[0-9]+$"));
    const QString t = text.trimmed();
    if (!re.match(t).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 v = t.toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

// Turns a shown choice back into its code. The label is tried first, so a label that begins with a
// number isn't mistaken for a code; text that fits neither form is returned unchanged.
QString choice_value(const ParamRow &row, const QString &text)
{
    if (const auto raw = choice_raw(row.map, text))
        return QString::number(*raw);
    // "3", " -1 ", "3: CONFORT": the code in front.
    static const QRegularExpression lead(QStringLiteral("^\\s*(-?[0-9]+)\\s*(:|$)"));
    // After the digits only a colon or the end may follow, so "3 bars" doesn't match and "03"
    // comes out as "3".
    const auto m = lead.match(text);
    if (m.hasMatch()) {
        bool ok = false;
        const qint64 v = m.captured(1).toLongLong(&ok);
        if (ok)
            return QString::number(v);
    }
    return text;
}

QString ip_half_value(const QString &text)
{
    // A text with a dot is taken as already split into two bytes.
    if (text.contains(QLatin1Char('.')))
        return text;
    const auto v = decimal_integer(text);
    if (!v)
        return text;
    // Signed or unsigned text of the same word gives the same two bytes.
    const quint64 word = quint64(*v);
    // -32768 and 32768 share the low word 0x8000, so both give "128.0".
    return QStringLiteral("%1.%2").arg((word >> 8) & 255).arg(word & 255);
}

// Sorts pointers to the rows, leaving the shared table as it is. Sorting by number puts code 10
// after code 9, which a sort by text wouldn't; the stable sort keeps table order for equal
// numbers.
QStringList param_lines(const ConfigExportSource &source)
{
    std::vector<const ParamRow *> rows;
    for (const ParamRow &r : PARAM_CONFIG)
        rows.push_back(&r);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ParamRow *a, const ParamRow *b) { return code_number(a->code) < code_number(b->code); });
    QStringList out;
    std::optional<int> group;
    for (const ParamRow *r : rows) {
        // group starts empty, so the first row gets a heading too. The heading follows changes
        // between neighbours: a group whose numbers are split by another group's is announced
        // again.
        if (group != r->group) {
            group = r->group;
            out << QString() << QStringLiteral("[GROUPE %1]").arg(r->group);
        }
        // Without a value source each row is written as "--", the same as a row the model has no
        // value for.
        const auto text = source.param_text ? source.param_text(r->code) : std::nullopt;
        out << r->code.leftJustified(8) + QStringLiteral(" | ") + config_param_value(*r, text);
    }
    return out;
}

// An entry the import would refuse stays out of the file; a comment line
// (which every reader skips) tells what was left out and why.
QString not_exported_or(const std::optional<QString> &why, const QString &line)
{
    if (!why)
        return line;
    // The reason is filled in before the line is appended, so a percent sign in the line can't be
    // taken for a placeholder. do_export finds these lines again by their prefix.
    return QString::fromUtf8(CONFIG_NOT_EXPORTED) + QStringLiteral(" (%1) : ").arg(*why) + line;
}

QString section_names(const ConfigSections &s)
{
    QStringList names;
    if (s.params)
        names << QStringLiteral("Paramètres");
    if (s.schedule)
        names << QStringLiteral("Programme horaire");
    if (s.calendar)
        names << QStringLiteral("Calendrier");
    return names.join(QStringLiteral(", "));
}

}  // namespace

// "--" marks a value that is missing, as opposed to one that is empty. Types other than choices
// and address halves pass through as the model shows them.
QString config_param_value(const ParamRow &row, const std::optional<QString> &model_text)
{
    if (!model_text)
        return QStringLiteral("--");
    if (row.type == QLatin1String("map"))
        return choice_value(row, *model_text);
    if (row.type == QLatin1String("ip_lsb") || row.type == QLatin1String("ip_msb"))
        return ip_half_value(*model_text);
    return *model_text;
}

// Mask 31, 27015 seconds and mode 3 give "TR | days_mask=031 | time=07:30 | time_sec=27015 |
// mode=3". The time field drops the 15 seconds and is there for people;
// config_transition_from_line takes time_sec.
QString config_transition_line(const ScheduleTransition &t)
{
    return QStringLiteral("TR | days_mask=%1 | time=%2:%3 | time_sec=%4 | mode=%5")
        .arg(t.days_mask, 3, 10, QLatin1Char('0'))
        .arg(config_two_digits(int(t.time_sec / 3600)), config_two_digits(int((t.time_sec % 3600) / 60)))
        .arg(t.time_sec)
        .arg(t.mode);
}

// Brings the record to what its line can hold: a weekday outside 1..7 becomes 1, and a repetition
// other than 1 becomes 0. Both the check and the line start from this form, so what is judged is
// exactly what is written.
CalendarExceptionRecord config_exception_as_written(const CalendarExceptionRecord &e)
{
    CalendarExceptionRecord out = e;
    const auto weekday = [](int wd) { return wd >= 1 && wd <= 7 ? wd : 1; };
    out.start_weekday = weekday(e.start_weekday);
    out.end_weekday = weekday(e.end_weekday);
    out.repetition = e.repetition == 1 ? 1 : 0;
    return out;
}

std::optional<QString> config_exception_unwritable(const CalendarExceptionRecord &e)
{
    return calendar_exception_fault(config_exception_as_written(e));
}

// A refusal code of 0 means that the transition can be written; other codes are turned into the
// text shown in the file.
std::optional<QString> config_transition_unwritable(const ScheduleTransition &t)
{
    if (const int refusal = schedule_transition_refusal(t))
        return schedule_write_error_text(refusal);
    return std::nullopt;
}

QString config_exception_line(const CalendarExceptionRecord &record)
{
    const CalendarExceptionRecord e = config_exception_as_written(record);
    // The record's year is written as it stands, on two digits: 24 December, year 25, at 7:00
    // gives "24/12/25 07:00".
    const auto stamp = [](int day, int month, int year, int hour, int minute) {
        return QStringLiteral("%1/%2/%3 %4:%5")
            .arg(config_two_digits(day), config_two_digits(month), config_two_digits(year), config_two_digits(hour),
                 config_two_digits(minute));
    };
    return QStringLiteral("EX | start=%1 | start_wd=%2 | end=%3 | end_wd=%4 | mode=%5 | rep=%6")
        .arg(stamp(e.start_day, e.start_month, e.start_year, e.start_hour, e.start_min))
        .arg(e.start_weekday)
        .arg(stamp(e.end_day, e.end_month, e.end_year, e.end_hour, e.end_min))
        .arg(e.end_weekday)
        .arg(e.mode)
        .arg(e.repetition);
}

// Builds the whole file as lines: a commented header, then the chosen sections in a fixed order. A
// chosen section gets its heading even when it has no entries.
QStringList config_file_lines(const ConfigExportSource &source, const ConfigSections &sections)
{
    QStringList keywords;
    if (sections.params)
        keywords << QStringLiteral("PARAMETRES");
    if (sections.schedule)
        keywords << QStringLiteral("PROGRAMME_HORAIRE");
    if (sections.calendar)
        keywords << QStringLiteral("CALENDRIER");

    QStringList lines;
    lines << QStringLiteral("# ORVELA3 – Export configuration – ")
                 + source.when.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"))
          << QStringLiteral("# BENCHKIT_VERSION      : ") + QLatin1String(BENCHKIT_VERSION)
          << QStringLiteral("# CONFIG_FORMAT_VERSION : ") + QString::number(CONFIG_FORMAT_VERSION)
          << QStringLiteral("# IP  : ") + source.target_ip
          << QStringLiteral("# S/N : ") + source.serial.value_or(QStringLiteral("--"))
          << QStringLiteral("# Sections : ") + keywords.join(QStringLiteral(", ")) << QString();

    if (sections.params)
        lines << QString() << QLatin1String(CONFIG_SECTION_PARAMS) << param_lines(source);
    if (sections.schedule) {
        lines << QString() << QLatin1String(CONFIG_SECTION_SCHEDULE);
        // A schedule that was not supplied is treated like an empty one. The sort works on a copy,
        // and transitions at the same second keep their order.
        ScheduleTransitions sorted = source.schedule.value_or(ScheduleTransitions{});
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const ScheduleTransition &a, const ScheduleTransition &b) { return a.time_sec < b.time_sec; });
        if (sorted.isEmpty())
            lines << QStringLiteral("# Aucune transition");
        for (const ScheduleTransition &t : sorted)
            lines << not_exported_or(config_transition_unwritable(t), config_transition_line(t));
    }
    if (sections.calendar) {
        lines << QString() << QLatin1String(CONFIG_SECTION_CALENDAR);
        const CalendarExceptions list = source.calendar.value_or(CalendarExceptions{});
        if (list.isEmpty())
            lines << QStringLiteral("# Aucune exception");
        // Exceptions stay in the order of the list; unlike transitions they are not sorted.
        for (const CalendarExceptionRecord &e : list)
            lines << not_exported_or(config_exception_unwritable(e), config_exception_line(e));
    }
    return lines;
}

// The line end goes between lines, so none follows the last one.
QString config_file_text(const QStringList &lines)
{
#ifdef Q_OS_WIN
    return lines.join(QStringLiteral("\r\n"));
#else
    return lines.join(QLatin1Char('\n'));
#endif
}

// Lets the user pick sections, all ticked at first. The dialog only records the choice: both
// callers run exec() and read sections() after it was accepted.
SectionSelectDialog::SectionSelectDialog(const QString &title, const QString &action_label, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    setModal(true);
    setFixedSize(320, 220);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *header = new QLabel(title, this);
    header->setObjectName(QStringLiteral("section_header"));
    header->setTextFormat(Qt::PlainText);
    header->setContentsMargins(14, 10, 14, 10);
    header->setStyleSheet(QStringLiteral("QLabel { background: %1; color: white; font-weight: bold; font-size: 13px; }")
                              .arg(QLatin1String(C_HG_BLUE)));
    outer->addWidget(header);

    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("section_body"));
    body->setAttribute(Qt::WA_StyledBackground, true);
    body->setStyleSheet(QStringLiteral("#section_body { background: white; }"));
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(16, 12, 16, 12);
    col->setSpacing(6);
    col->addWidget(new QLabel(QStringLiteral("Sections à traiter :"), body));
    _params = new QCheckBox(QStringLiteral("Paramètres"), body);
    _schedule = new QCheckBox(QStringLiteral("Programme horaire"), body);
    _calendar = new QCheckBox(QStringLiteral("Calendrier"), body);
    for (QCheckBox *box : {_params, _schedule, _calendar}) {
        box->setChecked(true);
        col->addWidget(box);
    }
    col->addStretch(1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("❌ Annuler"), body);
    cancel->setObjectName(QStringLiteral("section_cancel"));
    auto *action = new QPushButton(action_label, body);
    action->setObjectName(QStringLiteral("section_action"));
    // The Enter key triggers the action button, not the cancel button.
    action->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(action);
    col->addLayout(buttons);
    outer->addWidget(body, 1);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(action, &QPushButton::clicked, this, &QDialog::accept);
}

bool SectionSelectDialog::do_params() const
{
    return _params->isChecked();
}

bool SectionSelectDialog::do_schedule() const
{
    return _schedule->isChecked();
}

bool SectionSelectDialog::do_calendar() const
{
    return _calendar->isChecked();
}

// Runs on the GUI thread from start to end, and leaves without writing when a dialog is cancelled.
// schedule and calendar come by value and are moved into the source.
void do_export(const AppCore &app_core, const DataModel &model, std::optional<ScheduleTransitions> schedule,
               std::optional<CalendarExceptions> calendar, QWidget *parent_widget)
{
    // The menu hides the entry below this level; the export refuses it too.
    if (!access_allows(app_core.ui_access_level, CONFIG_FILE_LEVEL)) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Accès restreint"),
                        QStringLiteral("L'export de configuration est réservé aux niveaux\nInstallateur et Administrateur."),
                        QMessageBox::Ok, parent_widget);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return;
    }
    SectionSelectDialog choice(QStringLiteral("Exporter la configuration"), QStringLiteral("Exporter"), parent_widget);
    if (choice.exec() != QDialog::Accepted)
        return;
    const ConfigSections sections = choice.sections();

    const QString path = ask_save_file_name(
        parent_widget, QStringLiteral("Enregistrer sous"), QDir::current().filePath(QStringLiteral("orvela3_config.txt")),
        QStringLiteral("Fichiers texte (*.txt);;Tous les fichiers (*.*)"));
    if (path.isEmpty())
        return;

    ConfigExportSource source;
    source.when = QDateTime::currentDateTime();
    source.target_ip = app_core.target_ip;
    // The null default tells a missing serial from an empty one: a null text leaves the field
    // unset and the header shows "--".
    const QString sn = model.get(QStringLiteral("SN"), QString());
    if (!sn.isNull())
        source.serial = sn;
    // Holds the model by reference, which is enough because config_file_lines calls it before this
    // function returns.
    source.param_text = [&model](const QString &code) -> std::optional<QString> {
        const QString text = model.get(code, QString());
        if (text.isNull())
            return std::nullopt;
        return text;
    };
    source.schedule = std::move(schedule);
    source.calendar = std::move(calendar);

    const auto fail = [&](const QString &why) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Erreur export"),
                        QStringLiteral("Impossible d'exporter :\n") + why, QMessageBox::Ok, parent_widget);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };

    const QStringList lines = config_file_lines(source, sections);
    // The left-out entries are counted from the finished lines, so the number in the message
    // matches what the file holds.
    const qsizetype left_out = std::count_if(lines.cbegin(), lines.cend(), [](const QString &l) {
        return l.startsWith(QString::fromUtf8(CONFIG_NOT_EXPORTED));
    });
    const QByteArray bytes = config_file_text(lines).toUtf8();
    // A returned text means that the write failed; it is shown, and the success message is
    // skipped.
    if (const auto error = write_file_safely(path, bytes)) {
        fail(*error);
        return;
    }

    // Names the sections and the path, and adds the warning when at least one entry was left out.
    QMessageBox box(QMessageBox::Information, QStringLiteral("Export réussi"),
                    QStringLiteral("Sections exportées : ") + section_names(sections) + QStringLiteral("\n\n") + path
                        + (left_out > 0 ? QStringLiteral("\n\n⚠ %1 entrée(s) non exportée(s), qu'un import ne pourrait "
                                                         "pas réécrire (lignes « %2 » du fichier).")
                                              .arg(left_out)
                                              .arg(QString::fromUtf8(CONFIG_NOT_EXPORTED))
                                        : QString()),
                    QMessageBox::Ok, parent_widget);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
