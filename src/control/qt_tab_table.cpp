// The rows of the control window's tabs.

#include "control/qt_tab_table.h"

#include "live/qt_dashboard.h"

#include "control/qt_comm.h"
#include "control/qt_events.h"
#include "control/qt_info.h"
#include "link/data_model.h"
#include "live/qt_graph.h"
#include "live/qt_peripheriques.h"
#include "params/qt_consignes_tab.h"
#include "params/params_window_read.h"
#include "params/qt_params_tab.h"
#include "timeprog/qt_calendar.h"
#include "timeprog/qt_schedule.h"

#include <algorithm>

namespace {

using namespace tab_read;

// The time program's and the calendar's reads, marked failed when nothing answered.
template <class Tab>
QVariantMap timeprog_read(const DeviceJob &job)
{
    bool failed = false;
    QVariantMap data = Tab::window_read(job, failed);
    // The mark is added to whatever window_read returned, so data that did arrive stays in the map
    // beside the error.
    if (failed)
        data.insert(FETCH_ERROR, QStringLiteral("no_response"));
    return data;
}

// Fits params_apply_read to the signature of .apply: it needs the model rather than the host, and
// no key. The CONSIGNES and PARAMÈTRES rows share it, as they share their fetch.
void apply_params(TabHost &host, ControlTab *tab, const QString &, const QVariantMap &data)
{
    params_apply_read(tab, host.model(), data);
}

// The order of the rows counts, since tab_index() gives a row's position here as its index. The
// order of the start-up reads is separate and comes from .startup: COMMUNICATION stands near the
// end but is first in the background phase. Fields that a row does not name keep the defaults of
// TabDescriptor, and those it names must follow the order of their declaration.
const TabDescriptor TABS[] = {
    {
        .label = "  ACCUEIL  ",
        .min_level = AccessLevel::User,
        .make = [](const TabBuildContext &c) -> ControlTab * { return new AccueilTab(c.core, c.model); },
    },
    {
        .label = "  CONSIGNES  ",
        .min_level = AccessLevel::Technician,
        .make = [](const TabBuildContext &c) -> ControlTab * { return new ConsignesTab(c.core, c.model, c.runner); },
        .key = "consignes",
        .read_label = "consignes",
        .fetch = params_window_read,
        .apply = apply_params,
        .f5 = TabF5::Read,
        .startup = {TabPhase::Foreground, 0, "Lecture des consignes…", "les consignes"},
    },
    {
        .label = "  PARAMÈTRES  ",
        .min_level = AccessLevel::Installer,
        .make = [](const TabBuildContext &c) -> ControlTab * { return new ParametresTab(c.core, c.model, c.runner); },
        .key = "params",
        .read_label = "paramètres",
        .fetch = params_window_read,
        .apply = apply_params,
        .f5 = TabF5::Read,
        .startup = {TabPhase::Foreground, 1, "Lecture des paramètres…", "les paramètres"},
    },
    {
        .label = "  PROG. HORAIRE  ",
        .min_level = AccessLevel::Technician,
        .make = [](const TabBuildContext &c) -> ControlTab * {
            // A local is needed because this constructor takes no model, unlike that of
            // ConsignesTab. The row's .apply casts to ScheduleTab without a check, so it may only
            // be given a tab made here.
            auto *tab = new ScheduleTab(c.core, c.runner);
            tab->set_model(c.model);  // its banner belongs to the controller shown
            return tab;
        },
        .key = "schedule",
        .read_label = "programme horaire",
        .fetch = [](const QString &, const DeviceJob &job) { return timeprog_read<ScheduleTab>(job); },
        .apply = [](TabHost &, ControlTab *tab, const QString &, const QVariantMap &data) { static_cast<ScheduleTab *>(tab)->apply_window_read(data); },
        .f5 = TabF5::OwnRefresh,
        .redraw_message = "schedule_refresh_ui",
        .startup = {TabPhase::Background, 2},
    },
    {
        .label = "  CALENDRIER  ",
        .min_level = AccessLevel::Technician,
        .make = [](const TabBuildContext &c) -> ControlTab * {
            // As for the schedule, the type made here and the unchecked cast in .apply must stay
            // the same.
            auto *tab = new CalendarTab(c.core, c.runner);
            tab->set_model(c.model);  // its banner belongs to the controller shown
            return tab;
        },
        .key = "calendar",
        .read_label = "calendrier",
        .fetch = [](const QString &, const DeviceJob &job) { return timeprog_read<CalendarTab>(job); },
        .apply = [](TabHost &, ControlTab *tab, const QString &, const QVariantMap &data) { static_cast<CalendarTab *>(tab)->apply_window_read(data); },
        .f5 = TabF5::OwnRefresh,
        .redraw_message = "calendar_refresh_ui",
        .startup = {TabPhase::Background, 3},
    },
    {
        .label = "  ÉVÈNEMENTS  ",
        .min_level = AccessLevel::Technician,
        .make = [](const TabBuildContext &) -> ControlTab * { return new EvenementsTab(); },
        .key = "events",
        .alt_key = "events_new",
        .read_label = "événements",
        .fetch = events_window_read,
        .apply = events_apply_read,
        .f5 = TabF5::Read,
        .f5_key = "events_new",
        .startup = {TabPhase::Background, 4},
    },
    {
        .label = "  ENTRÉES/SORTIES  ",
        .min_level = AccessLevel::Technician,
        .make = [](const TabBuildContext &c) -> ControlTab * { return new PeripheriquesTab(c.core, c.model, c.runner); },
    },
    {
        .label = "  GRAPHIQUE  ",
        .min_level = AccessLevel::User,
        .make = [](const TabBuildContext &c) -> ControlTab * { return new GraphTab(c.core); },
    },
    {
        .label = "  COMMUNICATION  ",
        .min_level = AccessLevel::Installer,
        .make = [](const TabBuildContext &c) -> ControlTab * { return new CommunicationTab(c.core, c.model); },
        .key = "comm",
        .read_label = "communication",
        .fetch = comm_window_read,
        .apply = comm_apply_read,
        .f5 = TabF5::Read,
        .startup = {TabPhase::Background, 0},
    },
    {
        .label = "  INFO  ",
        .min_level = AccessLevel::Installer,
        .make = [](const TabBuildContext &c) -> ControlTab * { return new InfoTab(c.core, c.model); },
        .key = "info",
        .read_label = "infos device",
        .fetch = info_window_read,
        .apply = info_apply_read,
        .f5 = TabF5::Read,
        .startup = {TabPhase::Background, 1},
    },
};

}  // namespace

// The span looks straight into the static table, so it and the addresses of its rows stay valid
// while the program runs.
std::span<const TabDescriptor> tab_table()
{
    return TABS;
}

// Finds a row by its main or its alternative key: "events" and "events_new" both lead to the
// ÉVÈNEMENTS row. The result is null for an unknown key, so callers have to test it.
const TabDescriptor *tab_row_for_key(const QString &key)
{
    // Some rows, such as ACCUEIL, name no key. An empty key is turned away first so that it cannot
    // match one of them.
    if (key.isEmpty())
        return nullptr;
    // The first character of alt_key tells whether there is one. It is read without a null test,
    // so a row without an alternative needs an empty string there, not a null pointer.
    for (const TabDescriptor &row : TABS)
        if (key == QString::fromUtf8(row.key) || (*row.alt_key && key == QString::fromUtf8(row.alt_key)))
            return &row;
    return nullptr;
}

// The index is the distance from the start of the table, so the argument must be a row of TABS
// itself, as the functions here hand out. A copied descriptor would give a meaningless number. The
// CONSIGNES row gives 1 and the INFO row 9.
int tab_index(const TabDescriptor &row)
{
    return int(&row - TABS);
}

// Picks the rows of one phase and puts them in their start-up order. Among the rows that set
// .startup, Background gives comm, info, schedule, calendar and events (0 to 4), and Foreground
// gives consignes, then params. Orders are compared within a phase only, so both phases can start
// at 0.
std::vector<const TabDescriptor *> tab_startup_rows(TabPhase phase)
{
    std::vector<const TabDescriptor *> rows;
    // Pointers into the table are collected, not copies, so the results can still be passed to
    // tab_index().
    for (const TabDescriptor &row : TABS)
        if (row.startup.phase == phase)
            rows.push_back(&row);
    // A stable sort keeps rows of equal order in the order of their tabs.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const TabDescriptor *a, const TabDescriptor *b) { return a->startup.order < b->startup.order; });
    return rows;
}
