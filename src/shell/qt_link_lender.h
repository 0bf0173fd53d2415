#pragma once

// Lending a window's controller link to another window for a while, and
// taking it back: the lender says what its link goes to and lets it go; a
// borrow holds it and gives it back exactly once.

#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>

// A window whose controller link other windows may borrow (GUI thread).
class LinkLender
{
public:
    virtual ~LinkLender() = default;
    // The controller address the link goes to; empty without one.
    virtual QString link_address() const = 0;
    // Lets the link go for another window; false when there is nothing to lend.
    virtual bool lend_link() = 0;
    // Takes a lent link back; false when it was not lent or does not come back.
    virtual bool take_back_link() = 0;
    // The same after an update that left the controller in its bootloader
    // (`erased`: without its application), which the lender tells rather
    // than take the silence for a lost link.
    virtual bool take_back_link_in_bootloader(bool erased)
    {
        Q_UNUSED(erased);
        return take_back_link();
    }
};

// One borrow of a lender's link. Given back once: by give_back(), or when the
// borrow goes (an error on the way, the borrower closing). A lender that is
// gone meanwhile is left alone. Move-only.
class LinkBorrow
{
public:
    LinkBorrow() = default;
    // Borrows the link of `window` when it is a lender that lends.
    explicit LinkBorrow(QObject *window);
    // The same, only when its link goes to one of the addresses.
    static LinkBorrow for_addresses(QObject *window, const QStringList &addresses);
    ~LinkBorrow();

    LinkBorrow(LinkBorrow &&other) noexcept;
    LinkBorrow &operator=(LinkBorrow &&other) noexcept;
    LinkBorrow(const LinkBorrow &) = delete;
    LinkBorrow &operator=(const LinkBorrow &) = delete;

    // The link is lent to this borrow and not yet given back.
    bool active() const { return m_lender != nullptr; }
    // Whether this borrow holds the link of `window`.
    bool holds(const QObject *window) const { return active() && m_window == window; }
    // Gives the link back; true when it came back. Later calls do nothing.
    // `in_bootloader`: controllers left in their bootloader (address, whether
    // without application); the lender is told when its own is among them.
    bool give_back(const QList<QPair<QString, bool>> &in_bootloader = {});

private:
    QPointer<QObject> m_window;
    LinkLender *m_lender = nullptr;
};
