#pragma once
// The one place that names the wizard's pages: each step command gets the factory of its page. The
// application calls it once before the frame exists; a new page adds its registration here.

void registerWizardPages();
