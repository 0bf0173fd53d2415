/*
 * Moves a window's link into a borrow object and back out again. The constructor keeps the window
 * and lender pointers only when lend_link() returned true; give_back(), also reached from the
 * destructor and from move assignment, hands the link back. Exceptions thrown while lending or
 * taking back are logged and end as an inactive borrow or as false.
 */
#include "shell/qt_link_lender.h"

#include "link/qt_logging.h"

namespace {

const Logger &lender_log() { return get_logger(QStringLiteral("qt_link_lender")); }

}  // namespace

LinkBorrow::LinkBorrow(QObject *window)
{
    auto *lender = dynamic_cast<LinkLender *>(window);
    if (!lender)
        return;
    try {
        if (lender->lend_link()) {
            m_window = window;
            m_lender = lender;
        }
    } catch (...) {
        lender_log().exception(QStringLiteral("Prêt du lien TCP échoué"));
    }
}

LinkBorrow LinkBorrow::for_addresses(QObject *window, const QStringList &addresses)
{
    const auto *lender = dynamic_cast<LinkLender *>(window);
    if (!lender)
        return {};
    const QString address = lender->link_address();
    // The empty check comes first, so an empty entry in the list cannot match a lender without a
    // link.
    if (address.isEmpty() || !addresses.contains(address))
        return {};
    return LinkBorrow(window);
}

LinkBorrow::~LinkBorrow()
{
    give_back();
}

LinkBorrow::LinkBorrow(LinkBorrow &&other) noexcept : m_window(other.m_window), m_lender(other.m_lender)
{
    other.m_window = nullptr;
    other.m_lender = nullptr;
}

LinkBorrow &LinkBorrow::operator=(LinkBorrow &&other) noexcept
{
    if (this != &other) {
        give_back();
        m_window = other.m_window;
        m_lender = other.m_lender;
        other.m_window = nullptr;
        other.m_lender = nullptr;
    }
    return *this;
}

bool LinkBorrow::give_back(const QList<QPair<QString, bool>> &in_bootloader)
{
    LinkLender *lender = m_lender;
    const bool alive = !m_window.isNull();
    // Cleared before the lender is called, so a second or nested call finds no lender and returns
    // false.
    m_lender = nullptr;
    m_window = nullptr;
    if (!lender || !alive)
        return false;
    try {
        const QString address = lender->link_address();
        for (const auto &[ip, erased] : in_bootloader)
            if (ip == address)
                return lender->take_back_link_in_bootloader(erased);
        return lender->take_back_link();
    } catch (...) {
        lender_log().exception(QStringLiteral("Reprise du lien TCP échouée"));
        return false;
    }
}
