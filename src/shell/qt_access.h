#pragma once

// Access levels as one type, and the one gate every window uses both to show
// or enable an action or tab and to refuse the operation in its handler, so
// the two can never disagree.

class QAction;

enum class AccessLevel : int
{
    User = 0,           // "user", no password
    Technician = 1,     // "tech"
    Installer = 2,      // "install"
    Administrator = 3,  // "admin"
};

// Whether a window's level (the stored integer, 0 to 3) reaches `need`.
constexpr bool access_allows(int level, AccessLevel need)
{
    return level >= static_cast<int>(need);
}

// Levels above the user's are opened with a password.
constexpr bool level_needs_password(int level)
{
    return level > static_cast<int>(AccessLevel::User);
}

// Shows and enables the action exactly when the level reaches `need`; below
// it the action is hidden and disabled, so neither the menu nor its shortcut
// reaches the operation. A null action (one this build leaves out) is skipped.
void gate_action(QAction *action, int level, AccessLevel need);
