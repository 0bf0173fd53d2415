#pragma once

// A master choice of the explorer's device table.

#include <QComboBox>

// Makes its drop-down only when first opened. QComboBox makes it as soon as
// its font changes, and a style sheet's font reaches every choice as its row
// is shown: over a building's list, most of what a row costs.
class MasterChoice : public QComboBox
{
public:
    using QComboBox::QComboBox;

    void showPopup() override;

protected:
    void changeEvent(QEvent *event) override;

private:
    bool _opened = false;
};
