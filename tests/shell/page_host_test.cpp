// The page side of a worker's host: a call from the worker runs on the UI thread while the worker
// waits; once the page has gone the calls do nothing and answer what stops nothing; the host itself
// stays until its worker has returned.

#include "platform/language_catalog.h"
#include "shell/page_host.h"

#include <QPointer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

namespace {

class RecordingPage : public CRunHostPage {
public:
    QStringList calls;
    QThread* callThread = nullptr;

    void stopRunAnimation() override { record("stop"); }
    void playRunAnimation() override { record("play"); }
    MessageAnswer showRunMessage(const MessageSpec& message) override
    {
        record("message " + QString::fromUtf8(message.textKey.data(), qsizetype(message.textKey.size())));
        return MessageAnswer::Yes;
    }
    void sendRunCommand(int command) override { record("command " + QString::number(command)); }

private:
    void record(const QString& call)
    {
        calls.append(call);
        callThread = QThread::currentThread();
    }
};

// Runs `body` on a worker thread while the UI thread keeps serving events; false after 10 s.
template <typename Body>
bool runWorker(Body body)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        body();
        done = true;
    });
    const bool finished = QTest::qWaitFor([&] { return done.load(); }, 10000);
    worker.join();
    return finished;
}

} // namespace

class PageHostTest : public QObject {
    Q_OBJECT
private slots:
    void workerCallsRunOnTheUiThreadInOrder()
    {
        LanguageCatalog catalog("");
        RecordingPage page;
        auto* host = new CPageRunHost(page, catalog);
        MessageAnswer answer = MessageAnswer::Ok;
        QVERIFY(runWorker([&] {
            host->stopAnimation();
            MessageSpec question;
            question.textKey = "IDS_WORD16";
            question.icon = MessageIcon::Question;
            answer = host->showMessage(question);
            host->playAnimation();
            host->complete(RunCompletion::Preview);
            // The command replaced the page: later calls reach nothing.
            host->stopAnimation();
        }));
        QCOMPARE(page.calls, (QStringList{"stop", "message IDS_WORD16", "play", "command 374"}));
        QCOMPARE(page.callThread, QThread::currentThread());
        QCOMPARE(answer, MessageAnswer::Yes);
        delete host;
    }

    void detachedPageGetsNothingAndStopsNothing()
    {
        LanguageCatalog catalog("");
        RecordingPage page;
        auto* host = new CPageRunHost(page, catalog);
        host->detachPage();
        MessageAnswer question = MessageAnswer::Yes;
        MessageAnswer information = MessageAnswer::Yes;
        QVERIFY(runWorker([&] {
            host->stopAnimation();
            MessageSpec message;
            message.textKey = "IDS_WORD16";
            message.icon = MessageIcon::Question;
            question = host->showMessage(message);
            message.icon = MessageIcon::Information;
            information = host->showMessage(message);
            host->complete(RunCompletion::BackToSelect);
        }));
        QVERIFY(page.calls.isEmpty());
        QCOMPARE(question, MessageAnswer::No);
        QCOMPARE(information, MessageAnswer::Ok);
        delete host;
    }

    void hostStaysUntilItsWorkerEnded()
    {
        LanguageCatalog catalog("");
        RecordingPage page;
        QPointer<CPageRunHost> host = new CPageRunHost(page, catalog);
        std::atomic<bool> ended{false};
        host->deleteWhenEnded([&ended] { return ended.load(); });
        QTest::qWait(200);
        QVERIFY(host);  // the worker could still be on its way into a call
        // A late call of the still-running worker finds the host and does nothing.
        CPageRunHost* raw = host.data();
        QVERIFY(runWorker([raw] { raw->stopAnimation(); }));
        QVERIFY(page.calls.isEmpty());
        ended = true;
        QTRY_VERIFY_WITH_TIMEOUT(!host, 5000);
    }
};

QTEST_MAIN(PageHostTest)
#include "page_host_test.moc"
