// The calendar tab's creation, change and deletion when the controller's
// reply comes late or not at all: the tab reads the calendar again, lists
// what the controller holds with the ids it gave, says what became of the
// write, and a retry never adds an exception twice.
#include "folder_test_main.h"
#include "dvk_codes.h"
#include "grabbed_box.h"
#include "message_box_helper.h"
#include "support_sim_link.h"
#include "watched_transport.h"

#include "shell/qt_styles.h"
#include "timeprog/calendar_views.h"
#include "timeprog/qt_calendar.h"
#include "timeprog/qt_calendar_dialog.h"
#include "grab_folder.h"

#include <QFrame>
#include <QRadioButton>
#include <QtTest>

// Named, not anonymous: the folder's test files share one translation unit.
namespace calendar_late {

// Drives a CalendarTab against a simulated controller whose reply to one write is held back,
// silenced or released at a chosen moment. For each test, init() starts the link, routes the
// driver through a watched transport, builds the tab and loads three exceptions. A data-driven
// test then arms the fault with arrange() and the dialog or box answerers, clicks in the tab,
// releases the reply and calls settle() before comparing. The checks set the message box, the
// tab's list and its pending banner against what the simulator holds, so both sides of the link
// have to agree.
constexpr int CMD_DATA = 101;
constexpr int CMD_ERASE = 103;
// The calendar's count is read through this object, apart from the exceptions themselves, so a
// test can recognise the start of a calendar read by it.
constexpr int OBJ_CAL_COUNT = 21;

// The dialog's title tells whether the tab took a click for a creation or for a change; the retry
// in creation() is judged by it.
const QString NEW_TITLE = QStringLiteral("📅  Nouvelle exception");
const QString EDIT_TITLE = QStringLiteral("✎  Modifier l'exception");
const QString NO_ANSWER_WRITE =
    QStringLiteral("Impossible d'enregistrer l'exception du calendrier (pas de réponse du contrôleur).");
// Expected when the reply timed out but the calendar, read again, holds the exception: the box
// then carries the Information icon instead of Critical.
const QString LATE_WRITE =
    QStringLiteral("Le contrôleur n'a pas répondu dans le délai, mais l'exception a bien été enregistrée.");
// Expected when both the reply and the read that should have settled the matter are missing, so
// the tab can claim neither success nor failure.
const QString UNKNOWN_WRITE = QStringLiteral("Pas de réponse du contrôleur : l'exception a peut-être été enregistrée.\n"
                                             "Le calendrier n'a pas pu être relu ; il le sera avant tout nouvel ajout.");
// Expected on the retry after UNKNOWN_WRITE: the calendar read before the addition already holds
// the exception, so no second one is sent.
const QString ALREADY_CREATED = QStringLiteral(
    "L'exception était déjà enregistrée sur le contrôleur (réponse tardive à l'ajout précédent) : "
    "elle n'a pas été ajoutée une seconde fois.");
const QString NO_ANSWER_ERASE =
    QStringLiteral("Impossible d'effacer l'exception du calendrier (pas de réponse du contrôleur).");
const QString NO_ANSWER_ERASE_ALL = QStringLiteral("Impossible d'effacer calendrier (pas de réponse du contrôleur).");
// The counterpart of UNKNOWN_WRITE for an erase, expected by erase_all() when the reply is still
// held after the tab has given up reading.
const QString UNKNOWN_DELETE = QStringLiteral("Pas de réponse du contrôleur : l'effacement a peut-être été fait.\n"
                                              "Le calendrier n'a pas pu être relu ; il le sera avant tout nouvel ajout.");

// Builds an exception that starts and ends on the same day. Years are stored as an offset from
// 2000 in one byte, so 2026 becomes 26, and weekdays follow Qt's numbering, Monday 1 to Sunday 7.
SimCalendarException sim_exc(const QDate &day, int mode, int id)
{
    SimCalendarException e;
    e.start_day = e.end_day = quint8(day.day());
    e.start_weekday = e.end_weekday = quint8(day.dayOfWeek());
    e.start_month = e.end_month = quint8(day.month());
    e.start_year = e.end_year = quint8(day.year() - 2000);
    e.mode = quint8(mode);
    e.id = quint16(id);
    return e;
}

// Keeps the controller's order, so comparing the result with ids_in() checks the order of the list
// as well as its content.
QList<int> ids_on(const SimController &sim)
{
    QList<int> ids;
    for (const SimCalendarException &e : sim.calendar())
        ids.append(e.id);
    return ids;
}

QList<int> ids_in(const CalendarExceptions &list)
{
    QList<int> ids;
    for (const CalendarExceptionRecord &e : list)
        ids.append(e.id);
    return ids;
}

// Exceptions on the controller for that single day.
int held_on(const SimController &sim, const QDate &day)
{
    int n = 0;
    // Compares the start date alone, with the year less 2000 as sim_exc() stores it. An exception
    // added twice for one day gives 2, which is how the retry checks would catch a duplicate.
    for (const SimCalendarException &e : sim.calendar())
        n += (e.start_day == day.day() && e.start_month == day.month() && e.start_year == day.year() - 2000) ? 1 : 0;
    return n;
}

// Answers the exception dialog: keeps its title, picks a mode when asked, validates.
std::shared_ptr<ModalSeen> validate_dialog(QString &title, int mode = -1)
{
    // The title is captured by reference, so the caller's string must live until the dialog has
    // been answered. Callers arm this before the click, because the dialog opens and closes while
    // the click is being handled.
    return answer_modal([&title, mode](QWidget *w) {
        if (!qobject_cast<ExceptionDialog *>(w))
            return false;
        // Read before the button is clicked, since validating may close the dialog.
        title = w->windowTitle();
        // The mode is the index of a radio button, and it matches the stored value: change()
        // passes 3 and then finds mode 3 on the controller. With -1 the dialog's own choice
        // stands, which creation() sees as mode 3.
        if (mode >= 0) {
            const QList<QRadioButton *> radios = w->findChildren<QRadioButton *>();
            // An index past the last button leaves the dialog unanswered, so the caller's check on
            // answered fails instead of the list being read out of range.
            if (mode >= radios.size())
                return false;
            QTest::mouseClick(radios[mode], Qt::LeftButton);
        }
        QTest::mouseClick(button(w, QStringLiteral("✅ Valider")), Qt::LeftButton);
        return true;
    });
}

class TestCalendarLate : public QObject
{
    Q_OBJECT

private:
    SimLink link;
    std::shared_ptr<WatchedTransport> watched;
    std::unique_ptr<CalendarTab> tab;
    // Taken once per test in init(), so every date worked out from it agrees even if the test runs
    // over midnight.
    QDate today;

    // Three exceptions later this month or the next, read into the tab.
    void load_three()
    {
        // The ids 7, 8, 9 differ from the positions 0, 1, 2, so code that mixes up the two shows
        // in the comparisons. The modes differ as well, which lets a change of one record be told
        // from its neighbours.
        link.sim->set_calendar({sim_exc(today.addDays(20), 1, 7), sim_exc(today.addDays(21), 2, 8),
                                sim_exc(today.addDays(22), 3, 9)});
        tab->refresh_calendar();
        QTRY_COMPARE(tab->_counter_lbl->text(), QStringLiteral("3 / 50 exceptions"));
        // Cleared only after the counter shows the read has ended; the request counts in the tests
        // then cover just what the test itself causes.
        link.sim->clear_requests();
    }

    // The day clicked for a new exception, in the month shown.
    QDate free_day()
    {
        // Three days ahead stays clear of the loaded days at 20 to 22. On 30 January it gives 2
        // February, so the tab is moved on one month for the cell to exist. This expects the tab
        // to show today's month, so call it once per test.
        const QDate d = today.addDays(3);
        if (d.month() != today.month())
            tab->_change_period(1);
        return d;
    }

    // The key's month counts from zero: 5 March is looked up as {2, 5}. A day that has no cell
    // gives a null pointer, which callers must expect for days far from today.
    DayCell *cell(const QDate &d) const { return tab->cal_day_cells.value({d.month() - 1, d.day()}); }

    // The panel's button on the row of the exception with that id.
    QPushButton *row_button(int id, const QString &text) const
    {
        // The id is turned into its dates text and the row is found by the label showing that
        // text. This needs distinct dates among the listed exceptions; an id that is not listed,
        // or has no row, gives null.
        for (const CalendarExceptionRecord &e : tab->cal_exceptions()) {
            if (e.id != id)
                continue;
            for (QFrame *row : tab->findChildren<QFrame *>(QStringLiteral("exc_row"))) {
                bool mine = false;
                for (QLabel *l : row->findChildren<QLabel *>())
                    mine = mine || l->text() == calendar_exception_dates(e);
                if (mine)
                    return button(row, text);
            }
        }
        return nullptr;
    }

    // Holds or silences the next request matching write, and lets its reply go as `when` says.
    void arrange(Release when, const SimMatch &write)
    {
        if (when == Release::Never) {
            // The fault covers one request, so a retry gets its answer. A silenced write is not
            // carried out either, which is why the tests expect the controller unchanged in this
            // case.
            link.sim->add_fault(SimFault::silence(write, 1));
            return;
        }
        // The controller carries out the write and keeps back its reply. AfterCheck has no branch
        // below: its reply stays held until the test or cleanup() releases it.
        link.sim->add_fault(SimFault::hold(write, 1));
        // The callbacks below keep this raw pointer, so the simulator has to outlive the watched
        // transport; cleanup() drops the transport before it stops the link.
        SimController *sim = link.sim.get();
        if (when == Release::InTime) {
            // Released by the test once the controller has it; nothing waits for a clock.
            link.app->set_ack_timeout(30.0);
        } else if (when == Release::BeforeNext) {
            watched->before_next_after(write, [sim] {
                sim->release_held();
                QThread::msleep(50);  // lets it land before the next request; it may land later
            });
        } else if (when == Release::AfterNext) {
            watched->after_next_after(write, [sim] { sim->release_held(); });
        } else if (when == Release::DuringRead) {
            // The first count read got nothing in time: the calendar is read again.
            watched->after_next_after({CMD_READ, OBJ_CAL_COUNT, 0}, [sim] { sim->release_held(); });
        }
    }

    void release_in_time(Release when, const SimMatch &write)
    {
        if (when != Release::InTime)
            return;
        // Releasing before the write has arrived would find nothing held and leave the reply
        // stuck. The exact count of 1 relies on load_three() having cleared the earlier requests.
        QTRY_COMPARE_WITH_TIMEOUT(link.sim->count_requests(write), 1, 10000);
        link.sim->release_held();
    }

    // The editor's work ended, and what it reported reached the screen.
    void settle()
    {
        QVERIFY(tab->editor()->wait_idle(IDLE_MS));
        // Runs the event loop after the editor is idle, so updates still queued for the widgets
        // are delivered before the caller compares anything.
        QTest::qWait(100);
    }

    // The caller must have added the "when" column first. The last row leaves the tab unsure of
    // the outcome and is used by creation() and erase_all().
    void add_rows(bool with_unknown)
    {
        QTest::newRow("reply in time") << Release::InTime;
        QTest::newRow("reply after the time-out, before the next request") << Release::BeforeNext;
        QTest::newRow("reply after the next request went out") << Release::AfterNext;
        QTest::newRow("no reply") << Release::Never;
        if (with_unknown)
            QTest::newRow("reply after the read again gave up") << Release::AfterCheck;
    }

private Q_SLOTS:
    void initTestCase() { qApp->setStyleSheet(QSS()); }
    void init();
    void cleanup();

    void creation_data();
    void creation();
    void change_data();
    void change();
    void deletion_data();
    void deletion();
    void deletion_behind_an_unanswered_one();
    void erase_all_data();
    void erase_all();
};

// The order matters: the driver over the watched transport is installed before the tab is built,
// so the tab's requests pass where arrange() can hook them.
void TestCalendarLate::init()
{
    today = QDate::currentDate();
    QVERIFY(link.start());
    watched = std::make_shared<WatchedTransport>(link.app->tcp());
    link.app->set_dvk(std::make_shared<DvkDriver>(watched));
    tab = std::make_unique<CalendarTab>(link.app.get());
    tab->resize(1200, 720);
    load_three();
}

void TestCalendarLate::cleanup()
{
    // The tab goes first because it works through the application object. A test that failed
    // halfway may have left a reply held, so it is released before the driver, the transport and
    // the link are taken down.
    tab.reset();
    link.sim->release_held();
    link.app->set_dvk(nullptr);
    watched.reset();
    link.stop();
}

void TestCalendarLate::creation_data()
{
    QTest::addColumn<Release>("when");
    add_rows(true);
}

void TestCalendarLate::creation()
{
    QFETCH(Release, when);
    const SimMatch create{CMD_DATA, OBJ_CALENDAR, 0};
    const QDate day = free_day();
    arrange(when, create);
    // Tells whether the controller carried out the write, not whether the tab knows it: in the
    // AfterCheck row it is true while the tab reports an unknown outcome.
    const bool done = when != Release::Never;

    // Armed before the click so that no box can be missed. Where no box is expected the watch
    // lasts 2 seconds; elsewhere it must outlast the time-out and the read that follows, hence 20.
    auto box = answer_box_grabbed(grab_name("calendar_late", "creation", QTest::currentDataTag()),
                                  when == Release::InTime ? 2000 : 20000);
    QString title;
    auto dialog = validate_dialog(title);
    QTest::mouseClick(cell(day), Qt::LeftButton);
    QVERIFY(dialog->answered);
    QCOMPARE(title, NEW_TITLE);
    release_in_time(when, create);
    if (when == Release::InTime) {
        settle();
        QVERIFY(!box->found);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(box->found, 20000);
        const QMap<Release, QString> said{{Release::BeforeNext, LATE_WRITE},
                                          {Release::AfterNext, LATE_WRITE},
                                          {Release::Never, NO_ANSWER_WRITE},
                                          {Release::AfterCheck, UNKNOWN_WRITE}};
        const bool late = when == Release::BeforeNext || when == Release::AfterNext;
        QCOMPARE(box->title, late ? QStringLiteral("Réponse tardive") : QStringLiteral("Erreur"));
        QCOMPARE(box->icon, late ? QMessageBox::Information : QMessageBox::Critical);
        QCOMPARE(box->text, said.value(when));
        settle();
    }
    // In the AfterCheck row the exception is already on the controller at this point, although its
    // reply is still held.
    QCOMPARE(held_on(*link.sim, day), done ? 1 : 0);
    // The tab has to find out by reading, not by sending the creation again.
    QCOMPARE(link.sim->count_requests(create), 1);
    if (when == Release::AfterCheck) {
        // Nothing could be read: the list stays as it was, the banner says it may not be saved.
        QCOMPARE(ids_in(tab->cal_exceptions()), (QList<int>{7, 8, 9}));
        // The retry needs a controller that answers, so the held reply is let go before the second
        // click.
        link.sim->release_held();
    } else {
        QCOMPARE(ids_in(tab->cal_exceptions()), ids_on(*link.sim));
        QCOMPARE(cell(day)->mode(), done ? 3 : 0);
    }
    // The AfterCheck counter stays at 3 while the controller holds 4, because the tab could not
    // read the new one.
    QCOMPARE(tab->_counter_lbl->text(),
             QStringLiteral("%1 / 50 exceptions").arg(when == Release::AfterCheck ? 3 : ids_on(*link.sim).size()));
    QCOMPARE(tab->pending_shown(), done);

    // The natural retry: the same day clicked again, and validated.
    auto again_box = answer_box_grabbed(grab_name("calendar_late", "retry", QTest::currentDataTag()),
                                        when == Release::AfterCheck ? 20000 : 2000);
    QString again_title;
    auto again = validate_dialog(again_title);
    QTest::mouseClick(cell(day), Qt::LeftButton);
    QVERIFY(again->answered);
    // A day whose exception is listed opens as a change. After AfterCheck the list still lacks it,
    // and after Never it does not exist, so both open as a new exception.
    QCOMPARE(again_title, (done && when != Release::AfterCheck) ? EDIT_TITLE : NEW_TITLE);
    if (when == Release::AfterCheck) {
        QTRY_VERIFY_WITH_TIMEOUT(again_box->found, 20000);
        QCOMPARE(again_box->title, QStringLiteral("Réponse tardive"));
        QCOMPARE(again_box->text, ALREADY_CREATED);
    }
    settle();
    if (when != Release::AfterCheck)
        QVERIFY(!again_box->found);
    // One exception for the day and four in all, whichever way the row went: the retry changes the
    // listed one, creates the one that was lost, or finds the unlisted one and adds nothing.
    QCOMPARE(held_on(*link.sim, day), 1);
    QCOMPARE(link.sim->calendar().size(), 4);
    QCOMPARE(ids_in(tab->cal_exceptions()), ids_on(*link.sim));
    QTRY_COMPARE(cell(day)->mode(), 3);
    QVERIFY(tab->pending_shown());
}

void TestCalendarLate::change_data()
{
    QTest::addColumn<Release>("when");
    add_rows(false);
}

// Edits the second loaded exception, id 8, from mode 2 to mode 3. A late reply must end as a
// change that was made, and silence as the old mode, with the same three ids in both cases.
void TestCalendarLate::change()
{
    QFETCH(Release, when);
    const SimMatch change{CMD_DATA, OBJ_CALENDAR, 1};
    arrange(when, change);
    const bool done = when != Release::Never;

    auto box = answer_box_grabbed(grab_name("calendar_late", "change", QTest::currentDataTag()),
                                  when == Release::InTime ? 2000 : 20000);
    QString title;
    auto dialog = validate_dialog(title, 3);  // Confort in place of Eco
    QPushButton *edit = row_button(8, QStringLiteral("✏️"));
    QVERIFY(edit);
    QTest::mouseClick(edit, Qt::LeftButton);
    QVERIFY(dialog->answered);
    QCOMPARE(title, EDIT_TITLE);
    release_in_time(when, change);
    if (when == Release::InTime) {
        settle();
        QVERIFY(!box->found);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(box->found, 20000);
        QCOMPARE(box->title, done ? QStringLiteral("Réponse tardive") : QStringLiteral("Erreur"));
        QCOMPARE(box->text, done ? LATE_WRITE : NO_ANSWER_WRITE);
        settle();
    }
    QCOMPARE(link.sim->calendar()[1].mode, quint8(done ? 3 : 2));
    QCOMPARE(ids_on(*link.sim), (QList<int>{7, 8, 9}));
    QCOMPARE(ids_in(tab->cal_exceptions()), ids_on(*link.sim));
    QCOMPARE(tab->cal_exceptions()[1].mode, done ? 3 : 2);
    // The day may fall in a month without cells, for instance 10 April when the tab shows March.
    // The expected value then stands in for the missing cell, and the check on the list above
    // carries the test.
    QCOMPARE(cell(today.addDays(21)) ? cell(today.addDays(21))->mode() : (done ? 3 : 2), done ? 3 : 2);
    QCOMPARE(tab->pending_shown(), done);
}

void TestCalendarLate::deletion_data()
{
    QTest::addColumn<Release>("when");
    add_rows(false);
}

// Unlike a creation or a change, an erase whose reply is merely late raises no box: once the
// calendar is read again the row is gone, as asked. Only the silent case reports an error and
// brings the row back.
void TestCalendarLate::deletion()
{
    QFETCH(Release, when);
    const SimMatch erase{CMD_ERASE, OBJ_CALENDAR, 0};
    arrange(when, erase);
    const bool done = when != Release::Never;

    auto box = answer_box_grabbed(grab_name("calendar_late", "deletion", QTest::currentDataTag()), done ? 2000 : 20000);
    QPushButton *remove = row_button(8, QStringLiteral("🗑️"));
    QVERIFY(remove);
    QTest::mouseClick(remove, Qt::LeftButton);
    // The row leaves the list at the click, before any reply; a failed erase has to put it back
    // through the read that follows.
    QCOMPARE(ids_in(tab->cal_exceptions()), (QList<int>{7, 9}));
    release_in_time(when, erase);
    if (done) {
        settle();
        QVERIFY(!box->found);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(box->found, 20000);
        QCOMPARE(box->title, QStringLiteral("Erreur"));
        QCOMPARE(box->text, NO_ANSWER_ERASE);
        settle();
    }
    QCOMPARE(ids_on(*link.sim), done ? (QList<int>{7, 9}) : (QList<int>{7, 8, 9}));
    QCOMPARE(ids_in(tab->cal_exceptions()), ids_on(*link.sim));
    QCOMPARE(tab->_counter_lbl->text(), QStringLiteral("%1 / 50 exceptions").arg(done ? 2 : 3));
    QVERIFY(!tab->pending_shown());
    QCOMPARE(link.sim->count_requests(erase), 1);
}

// A second row deleted while the first one's erase gets no answer: the
// calendar read again after the first lists what the controller holds, and
// the second stays gone once its own erase is done.
void TestCalendarLate::deletion_behind_an_unanswered_one()
{
    const SimMatch erase{CMD_ERASE, OBJ_CALENDAR, 0};
    // Silences the first erase alone, so the one for the second row is answered and carried out.
    link.sim->add_fault(SimFault::silence(erase, 1));

    auto box = answer_message_box(QMessageBox::Ok, 20000);
    QPushButton *first = row_button(8, QStringLiteral("🗑️"));
    QVERIFY(first);
    QTest::mouseClick(first, Qt::LeftButton);
    // Looked up after the first click, because row_button() searches the list and rows as they
    // stand at that moment.
    QPushButton *second = row_button(9, QStringLiteral("🗑️"));
    QVERIFY(second);
    QTest::mouseClick(second, Qt::LeftButton);
    QCOMPARE(ids_in(tab->cal_exceptions()), QList<int>{7});
    QTRY_VERIFY_WITH_TIMEOUT(box->found, 20000);
    QCOMPARE(box->text, NO_ANSWER_ERASE);
    settle();

    // One erase for each row and no repeat. The controller keeps 8, whose erase was lost, and
    // drops 9, so the read must bring back the first row without reviving the second.
    QCOMPARE(link.sim->count_requests(erase), 2);
    QCOMPARE(ids_on(*link.sim), (QList<int>{7, 8}));
    QCOMPARE(ids_in(tab->cal_exceptions()), ids_on(*link.sim));
    QCOMPARE(tab->_counter_lbl->text(), QStringLiteral("2 / 50 exceptions"));
}

void TestCalendarLate::erase_all_data()
{
    QTest::addColumn<Release>("when");
    add_rows(true);
    QTest::newRow("reply after the read again missed it") << Release::DuringRead;
}

// "Effacer tout" empties the list at once; without an answer the calendar is
// read again and the list shows what the controller kept.
void TestCalendarLate::erase_all()
{
    QFETCH(Release, when);
    const SimMatch erase{CMD_ERASE, OBJ_CALENDAR, 1};
    arrange(when, erase);
    const bool done = when != Release::Never;

    auto confirm = answer_message_box(QMessageBox::Yes);
    QTest::mouseClick(tab->_btn_erase, Qt::LeftButton);
    QVERIFY(confirm->found);
    QCOMPARE(confirm->text, QStringLiteral("Effacer toutes les exceptions de calendrier ?"));
    QVERIFY(tab->cal_exceptions().isEmpty());
    // The two cases that need a box: nothing was erased, or nobody can tell. In the other rows the
    // calendar is found empty, which is what the user asked for.
    const bool said = when == Release::Never || when == Release::AfterCheck;
    auto box = answer_box_grabbed(grab_name("calendar_late", "erase_all", QTest::currentDataTag()), said ? 20000 : 2000);
    release_in_time(when, erase);
    if (said) {
        QTRY_VERIFY_WITH_TIMEOUT(box->found, 20000);
        QCOMPARE(box->title, QStringLiteral("Erreur"));
        QCOMPARE(box->icon, QMessageBox::Critical);
        QCOMPARE(box->text, when == Release::Never ? NO_ANSWER_ERASE_ALL : UNKNOWN_DELETE);
    }
    settle();
    if (!said)
        QVERIFY(!box->found);
    QCOMPARE(ids_on(*link.sim), done ? QList<int>{} : (QList<int>{7, 8, 9}));
    QCOMPARE(link.sim->count_requests(erase), 1);
    // Nothing could be read: the list stays empty, as asked.
    QCOMPARE(ids_in(tab->cal_exceptions()), when == Release::AfterCheck ? QList<int>{} : ids_on(*link.sim));
    QCOMPARE(tab->_counter_lbl->text(), QStringLiteral("%1 / 50 exceptions").arg(tab->cal_exceptions().size()));
    QCOMPARE(cell(today.addDays(21)) ? cell(today.addDays(21))->mode() : (done ? 0 : 2), done ? 0 : 2);
    QVERIFY(!tab->pending_shown());
    if (when != Release::AfterCheck)
        return;

    // The next creation reads the calendar before it adds anything.
    link.sim->release_held();
    QTest::qWait(300);  // the requests stuck behind the held reply reach the controller
    // Leaves just the requests of the coming creation, which are examined by their place at the
    // end of the list.
    link.sim->clear_requests();
    const QDate day = free_day();
    QString title;
    auto dialog = validate_dialog(title);
    QTest::mouseClick(cell(day), Qt::LeftButton);
    QVERIFY(dialog->answered);
    settle();
    const QList<SimRequest> sent = link.sim->requests();
    // Guards the two indexed accesses below, which would otherwise run off the front of a short
    // list.
    QVERIFY(sent.size() >= 2);
    QCOMPARE(sent.last().command, CMD_DATA);
    // With a count of zero there are no positions to read, so the count read comes directly before
    // the write.
    QCOMPARE(sent[sent.size() - 2].command, CMD_READ);
    QCOMPARE(sent[sent.size() - 2].object, OBJ_CAL_COUNT);  // the calendar the controller holds: empty
    QCOMPARE(link.sim->calendar().size(), 1);
    QCOMPARE(ids_in(tab->cal_exceptions()), ids_on(*link.sim));
}

}  // namespace calendar_late

ORVELA_TEST_MAIN(calendar_late::TestCalendarLate)
#include "tst_calendar_late.moc"
