// zolvex: the four-page wizard that repairs damaged ZIP archives.

#include "shell/quendal_app.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    application.setApplicationName(QStringLiteral("zolvex"));
    CQuendal quendal(QCoreApplication::arguments());
    if (!quendal.InitInstance())
        return quendal.ExitInstance(1);
    return quendal.ExitInstance(application.exec());
}
