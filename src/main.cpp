#include <QApplication>
#include <QLabel>

#include "link/qt_logging.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ORVELA3 BenchKit"));
    QApplication::setOrganizationName(QStringLiteral("FELDRY"));
    QLabel label(QStringLiteral("ORVELA3 BenchKit"));
    label.resize(480, 160);
    label.setAlignment(Qt::AlignCenter);
    label.show();
    return app.exec();
}
