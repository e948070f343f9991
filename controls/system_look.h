#pragma once
// Which of the two looks of the controls this platform gets. The controls were drawn for a "version 6"
// system (fonts "Segoe UI", the background snapshot) and an older one ("Trebuchet MS"); here the newer
// look always applies. The shell's font choice should agree with it.

bool isNewSystemLook();
