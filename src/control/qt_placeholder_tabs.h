#pragma once

// Stand-in pages for the tabs that are not built yet: a titled page that says
// so and offers the tab contract's plain defaults. An editing tab also carries
// its not-saved banner, so the window's store and unsaved-changes question
// work against it.

#include "shell/qt_tab_contract.h"

class QLabel;

class PlaceholderTab : public ControlTab
{
    Q_OBJECT
public:
    PlaceholderTab(const QString &title, bool editing, QWidget *parent = nullptr);

    void show_pending(bool on) override;
    bool pending_shown() const override;

    QLabel *_warn_lbl = nullptr;  // editing tabs only
};
