#include "shell/page_host.h"

#include "platform/language_catalog.h"
#include "shell/app_paths.h"
#include "shell/main_frame.h"
#include "shell/page_layout.h"
#include "shell/wizard_dialogs.h"

#include <QMetaObject>
#include <QProgressBar>
#include <QThread>
#include <QTimer>

#include <algorithm>

CPageRunHost::CPageRunHost(CRunHostPage& page, const LanguageCatalog& catalog)
    : m_page(&page), m_catalog(catalog)
{
}

CPageRunHost::~CPageRunHost() = default;

void CPageRunHost::detachPage() { m_page = nullptr; }

void CPageRunHost::deleteWhenEnded(std::function<bool()> workerEnded)
{
    detachPage();
    if (!workerEnded || workerEnded()) {
        deleteLater();
        return;
    }
    // An abandoned worker wakes and returns on its own; until then it may still be on its way into one
    // of the calls above, so this object stays. 50 ms: the progress timer's period, nothing waits on it.
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [this, ended = std::move(workerEnded)] {
        if (ended())
            deleteLater();
    });
    poll->start(50);
}

template <typename Call>
void CPageRunHost::runOnUiThread(Call&& call)
{
    if (QThread::currentThread() == thread()) {
        call();
        return;
    }
    // The worker waits here until the call has run on the UI thread. This object outlives its worker
    // (deleteWhenEnded), so the queued call always finds it; without a page it does nothing.
    QMetaObject::invokeMethod(this, std::forward<Call>(call), Qt::BlockingQueuedConnection);
}

void CPageRunHost::stopAnimation()
{
    runOnUiThread([this] {
        if (m_page)
            m_page->stopRunAnimation();
    });
}

void CPageRunHost::playAnimation()
{
    runOnUiThread([this] {
        if (m_page)
            m_page->playRunAnimation();
    });
}

MessageAnswer CPageRunHost::showMessage(const MessageSpec& message)
{
    // A worker whose page is gone gets the answer that stops nothing more than it already has.
    MessageAnswer answer = message.icon == MessageIcon::Question ? MessageAnswer::No : MessageAnswer::Ok;
    runOnUiThread([this, &message, &answer] {
        if (m_page)
            answer = m_page->showRunMessage(message);
    });
    return answer;
}

void CPageRunHost::complete(RunCompletion completion)
{
    // The engine's outcomes become the frame's step commands here.
    const int command = completion == RunCompletion::Preview ? kCommandPreviewStep : kCommandSelectStep;
    std::function<void()> prepared = m_prepare ? m_prepare(command) : nullptr;
    runOnUiThread([this, command, &prepared] {
        if (CRunHostPage* page = m_page) {
            // The command replaces the page: nothing of it is used again.
            m_page = nullptr;
            if (prepared)
                prepared();
            page->sendRunCommand(command);
        }
    });
}

std::string CPageRunHost::text(std::string_view key, std::size_t capacity) { return m_catalog.text(key, capacity); }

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
    QString text = shellText(message.textKey, message.textCapacity);
    // The failure's file and the system's reason, on a line of their own under the message.
    if (!message.detail.empty())
        text += u'\n' + QString::fromStdString(message.detail);
    return wizardDialogs().showMessage(owner, text, shellText(message.captionKey, message.captionCapacity), message.icon);
}
