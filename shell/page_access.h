#pragma once
// Keyboard and screen-reader access to the wizard: every command button and link takes the focus with
// Tab, Enter and Space press the focused one, Escape presses Cancel where a page shows one, the focused
// button or link carries a visible focus frame, and the image buttons get accessible names from the
// language file. Also makes the select page take dropped archives (page_drop.h). The frame installs it
// once, when it is created; it lives as long as the frame. UI thread only.

class CMainFrame;

void installPageAccess(CMainFrame& frame);
