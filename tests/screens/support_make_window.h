#pragma once

// A window a data row builds, as the row's value; declared once, as the
// folder's test files share one unit in a unity build.

#include <QMetaType>

#include <functional>

class QWidget;

using MakeWindow = std::function<QWidget *()>;
Q_DECLARE_METATYPE(MakeWindow)
