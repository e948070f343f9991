#include "shell/wizard_dialogs.h"

#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QStringList>

namespace {

class QtWizardDialogs final : public WizardDialogs {
public:
    QString chooseFile(QWidget* owner, const QString& filter) override
    {
        return QFileDialog::getOpenFileName(owner, QString(), QString(), qtNameFilter(filter));
    }

    QString chooseFolder(QWidget* owner, const QString& title) override
    {
        return QFileDialog::getExistingDirectory(owner, title);
    }

    MessageAnswer showMessage(QWidget* owner, const QString& text, const QString& title,
                              MessageIcon icon) override
    {
        QMessageBox box(owner);
        box.setWindowTitle(title);
        box.setText(text);
        switch (icon) {
        case MessageIcon::Information:
            box.setIcon(QMessageBox::Information);
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case MessageIcon::Error:
            box.setIcon(QMessageBox::Critical);
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case MessageIcon::Question:
            box.setIcon(QMessageBox::Question);
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
        }
        int answer = box.exec();
        if (icon != MessageIcon::Question)
            return MessageAnswer::Ok;
        return answer == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
    }

    QAction* popupMenu(QMenu* menu, const QPoint& globalPos, bool centred) override
    {
        QPoint at = globalPos;
        if (centred)
            at.rx() -= menu->sizeHint().width() / 2;
        return menu->exec(at);
    }
};

QtWizardDialogs qtDialogs;
WizardDialogs* installed = nullptr;

} // namespace

WizardDialogs& wizardDialogs() { return installed ? *installed : qtDialogs; }

void setWizardDialogs(WizardDialogs* dialogs) { installed = dialogs; }

QString qtNameFilter(const QString& filter)
{
    // Entries come in pairs "description|patterns|"; the description may already name the patterns in
    // parentheses, which Qt would take for the patterns themselves, so it is cut there.
    QStringList parts = filter.split(QLatin1Char('|'));
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        if (description.isEmpty())
            continue;
        qsizetype paren = description.indexOf(QLatin1Char('('));
        if (paren > 0)
            description = description.left(paren).trimmed();
        QStringList patterns;
        for (const QString& pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts))
            if (!pattern.trimmed().isEmpty())
                patterns << pattern.trimmed();
        entries << QStringLiteral("%1 (%2)").arg(description, patterns.join(QLatin1Char(' ')));
    }
    return entries.join(QStringLiteral(";;"));
}
