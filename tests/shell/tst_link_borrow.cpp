// Borrowing a window's link: taken only from a lender that lends (and, by
// address, only when its link goes there), given back exactly once, also when
// the borrow goes on an error or a close, and never to a lender that is gone.

#include "folder_test_main.h"
#include "shell/qt_link_lender.h"

#include <QtTest>

#include <memory>
#include <stdexcept>

namespace {

// Stands in for a window with a link. Its flags choose how a lend ends, and its counters show what
// the borrow asked of it.
class FakeLender : public QObject, public LinkLender
{
public:
    QString address = QStringLiteral("127.0.0.1");
    bool lends = true;
    bool throws = false;
    int lent = 0;
    int taken_back = 0;

    QString link_address() const override { return address; }
    bool lend_link() override
    {
        // The throw comes before the count, so a lend that raises leaves lent at 0, as a refused
        // one does.
        if (throws)
            throw std::runtime_error("lend");
        if (lends)
            ++lent;
        return lends;
    }
    bool take_back_link() override
    {
        // Counts every call, whether or not a lend came before it, so a link given back twice
        // shows as one too many.
        ++taken_back;
        return true;
    }
};

}  // namespace

class TestLinkBorrow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void given_back_once()
    {
        FakeLender lender;
        {
            LinkBorrow borrow(&lender);
            QVERIFY(borrow.active());
            QVERIFY(borrow.holds(&lender));
            QCOMPARE(lender.lent, 1);
            QVERIFY(borrow.give_back());
            QVERIFY(!borrow.active());
            // A second give_back returns false and doesn't reach the lender. Nor does the
            // destructor at the end of the block, so the count below stays at 1.
            QVERIFY(!borrow.give_back());
        }
        QCOMPARE(lender.taken_back, 1);
    }

    void given_back_when_the_borrow_goes()
    {
        FakeLender lender;
        {
            LinkBorrow borrow(&lender);
            QVERIFY(borrow.active());
        }
        QCOMPARE(lender.taken_back, 1);

        // Moved: only the last holder gives it back.
        {
            LinkBorrow first(&lender);
            // Two objects are destroyed here but the count goes from 1 to 2 only, since the
            // moved-from borrow holds nothing.
            LinkBorrow second(std::move(first));
            QVERIFY(!first.active());
            QVERIFY(second.active());
        }
        QCOMPARE(lender.taken_back, 2);

        // A new borrow in its place gives the former one back first.
        {
            LinkBorrow held(&lender);
            // The new borrow is made before the assignment, so the link is lent twice for a
            // moment. The assignment gives the former one back, making 3; the emptied temporary
            // adds nothing, and the end of the block makes 4.
            held = LinkBorrow(&lender);
            QCOMPARE(lender.taken_back, 3);
            QVERIFY(held.active());
        }
        QCOMPARE(lender.taken_back, 4);
    }

    void nothing_to_give_back_data()
    {
        QTest::addColumn<bool>("lender");
        QTest::addColumn<bool>("lends");
        QTest::addColumn<bool>("throws");
        QTest::newRow("not a lender") << false << true << false;
        QTest::newRow("nothing lent") << true << false << false;
        // The constructor has to swallow the exception and leave the borrow inactive; let through,
        // it would fail the test.
        QTest::newRow("the lend raises") << true << true << true;
    }

    void nothing_to_give_back()
    {
        QFETCH(bool, lender);
        QFETCH(bool, lends);
        QFETCH(bool, throws);
        FakeLender fake;
        fake.lends = lends;
        fake.throws = throws;
        // A QObject that is no LinkLender: the borrow takes any QObject and finds out for itself
        // whether it lends.
        QObject plain;
        {
            LinkBorrow borrow(lender ? static_cast<QObject *>(&fake) : &plain);
            QVERIFY(!borrow.active());
            QVERIFY(!borrow.give_back());
        }
        QCOMPARE(fake.taken_back, 0);
    }

    void a_lender_gone_is_left_alone()
    {
        auto lender = std::make_unique<FakeLender>();
        LinkBorrow borrow(lender.get());
        QVERIFY(borrow.active());
        // The borrow must notice that the object is destroyed. Its counters go with it, so only
        // the borrow's own answers can be checked.
        lender.reset();
        QVERIFY(!borrow.give_back());
        QVERIFY(!borrow.active());
    }

    void by_address_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("targets");
        QTest::addColumn<bool>("lent");
        QTest::newRow("among the targets") << "127.0.0.2" << QStringList{"127.0.0.1", "127.0.0.2"} << true;
        QTest::newRow("elsewhere") << "127.0.0.3" << QStringList{"127.0.0.1", "127.0.0.2"} << false;
        QTest::newRow("no address") << "" << QStringList{"", "127.0.0.1"} << false;
        QTest::newRow("no targets") << "127.0.0.1" << QStringList{} << false;
    }

    void by_address()
    {
        QFETCH(QString, address);
        QFETCH(QStringList, targets);
        QFETCH(bool, lent);
        FakeLender lender;
        lender.address = address;
        LinkBorrow borrow = LinkBorrow::for_addresses(&lender, targets);
        QCOMPARE(borrow.active(), lent);
        // The fake lends by default, so a count of 0 means it was never asked, not that it
        // refused.
        QCOMPARE(lender.lent, lent ? 1 : 0);
        // A null lender is accepted and gives an inactive borrow, whatever the targets.
        QCOMPARE(LinkBorrow::for_addresses(nullptr, targets).active(), false);
    }
};

ORVELA_TEST_MAIN_NO_WIDGETS(TestLinkBorrow)
#include "tst_link_borrow.moc"
