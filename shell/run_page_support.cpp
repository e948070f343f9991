#include "shell/run_page_support.h"

#include "shell/app_paths.h"
#include "shell/page_layout.h"
#include "shell/wizard_dialogs.h"

#include <QProgressBar>

#include <algorithm>

QProgressBar* createRunProgressBar(QWidget* frame)
{
    auto* bar = new QProgressBar(frame);
    bar->setObjectName(QStringLiteral("progress_%1").arg(RunPageId::kProgressBar));
    bar->setGeometry(edgeRect(110, 310, 648, 340));
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->raise();
    return bar;
}

void setRunProgress(QProgressBar* bar, std::uint32_t percent)
{
    // A scan may report more than 100 (its estimate of the total ran short); QProgressBar ignores values
    // outside its range, so such a value shows as the full bar.
    if (bar)
        bar->setValue(static_cast<int>(std::min<std::uint32_t>(percent, 100)));
}

MessageAnswer showRunMessageFor(QWidget* page, QWidget* frame, const MessageSpec& message)
{
    QWidget* owner = message.owner == MessageOwner::Frame ? frame : page;
    return wizardDialogs().showMessage(owner, shellText(message.textKey, message.textCapacity),
        shellText(message.captionKey, message.captionCapacity), message.icon);
}
