#pragma once
// Pieces the repair and save pages share: the progress bar they place on the frame, the messages they
// show for their run, and the progress timer's period. Used by repair_page.cpp and save_page.cpp only.

#include "scan/host.h"

#include <cstdint>

class QProgressBar;
class QWidget;

inline constexpr int kProgressTimerMs = 50;

// Control ids of the repair and save pages.
namespace RunPageId {
inline constexpr int kBack = 120;
inline constexpr int kProgressBar = 370;
inline constexpr int kCancel = 371;
inline constexpr int kAnimation = 379;
} // namespace RunPageId

// The smooth 0..100 bar at (110,310)-(648,340), a child of `frame` (the page covers the frame's client
// area at (0,0), so the rectangle reads the same for both), above the page.
QProgressBar* createRunProgressBar(QWidget* frame);

// Sets the bar to a run's percent; values above 100 fill it.
void setRunProgress(QProgressBar* bar, std::uint32_t percent);

// Shows a run's message with its texts read now, owned by `page` or, as the message asks, by `frame`.
MessageAnswer showRunMessageFor(QWidget* page, QWidget* frame, const MessageSpec& message);
