/*
 * Gives each of the four step commands a factory; no page is built here, only when a factory is
 * called with the frame, which it passes to the new page.
 */
#include "shell/wizard_pages.h"

#include "shell/main_frame.h"
#include "shell/preview_page.h"
#include "shell/repair_page.h"
#include "shell/save_page.h"
#include "shell/select_page.h"

void registerWizardPages()
{
    registerPage(kCommandSelectStep, [](CMainFrame& frame) { return new CBaseWndStep(frame); });
    registerPage(kCommandRepairStep, [](CMainFrame& frame) { return new CRepairPage(frame); });
    registerPage(kCommandPreviewStep, [](CMainFrame& frame) { return new CPreviewPage(frame); });
    registerPage(kCommandSaveStep, [](CMainFrame& frame) { return new CSavePage(frame); });
}
