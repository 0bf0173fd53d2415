#pragma once

// Stand-in pages for the tabs that are not built yet: a titled page that says
// so. An editing tab also carries its not-saved banner, so the window's store
// and unsaved-changes question work against it.

#include "shell/qt_tab_contract.h"

class QLabel;

class PlaceholderTab : public ControlTab, public EditingTab
{
    Q_OBJECT
public:
    PlaceholderTab(const QString &title, bool editing, QWidget *parent = nullptr);

    // Without a banner (not an editing tab) nothing is ever pending.
    void show_pending(bool on) override;
    bool pending_shown() const override;

    QLabel *_warn_lbl = nullptr;  // editing tabs only
};
