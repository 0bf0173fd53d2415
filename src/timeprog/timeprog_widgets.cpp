#include "timeprog/timeprog_widgets.h"

#include "link/app_constants.h"

#include <QPushButton>

QPushButton *timeprog_tool_button(const QString &text, const char *role, const char *flag, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    if (role)
        b->setProperty("role", QLatin1String(role));
    if (flag)
        b->setProperty(flag, QStringLiteral("true"));
    b->setAutoDefault(false);
    return b;
}

QLabel *timeprog_read_banner(QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet(QStringLiteral("color: white; background: %1; font-weight: 600; padding: 6px 10px;"
                                    " border-radius: 6px;")
                         .arg(QLatin1String(C_WARN)));
    l->hide();
    return l;
}
