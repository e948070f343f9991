#pragma once
// The looping animation of the repair and save pages: plays the frames of an animation resource
// (":/anim/<id>/", ResourceId::kAnimRepair, kAnimSave) centred in the widget over a transparent
// background. Frames advance only while the widget is visible. UI thread only.

#include <QBasicTimer>
#include <QList>
#include <QPixmap>
#include <QRect>
#include <QWidget>

class CAnimateCtrl : public QWidget {
    Q_OBJECT
public:
    // A visible child of `parent` at `rect` with control id `controlId`, nothing open.
    CAnimateCtrl(int controlId, const QRect& rect, QWidget* parent);
    ~CAnimateCtrl() override;

    int controlId() const { return m_nControlId; }

    // Opens the animation resource `id`, closing any open one; shows its first frame. With autoPlay
    // set, starts playing it from the first to the last frame without end. Returns false, leaving
    // nothing open, when the resource has no frames or a frame does not decode.
    bool open(unsigned id);
    void close();

    // Plays frames `from` to `to` (-1: the last), `repeat` times (-1: without end), then stays on `to`.
    // Returns false when nothing is open or the range is empty.
    bool play(int from = 0, int to = -1, int repeat = -1);
    // Stops on the frame shown; play() starts again.
    void stop();
    // Stops and shows frame `frame`.
    bool seek(int frame);

    void setAutoPlay(bool autoPlay) { m_bAutoPlay = autoPlay; }

    bool isOpen() const { return !m_frames.isEmpty(); }
    bool isPlaying() const { return m_bPlaying; }
    int frameCount() const { return static_cast<int>(m_frames.size()); }
    int currentFrame() const { return m_nFrame; }
    int frameIntervalMs() const { return m_nIntervalMs; }
    QSize frameSize() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateTimer();

    int m_nControlId;
    QList<QPixmap> m_frames;
    int m_nIntervalMs = 0;
    int m_nFrame = 0;
    int m_nFrom = 0;
    int m_nTo = 0;
    int m_nRepeatsLeft = 0;  // -1: without end
    bool m_bPlaying = false;
    bool m_bAutoPlay = false;
    QBasicTimer m_timer;
};
