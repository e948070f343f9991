#pragma once
// The question a page's Cancel asks while its worker is held, the same for the repair and the save.
// What follows a Yes differs and stays with the run's own Cancel handler. UI thread only.

#include "run/run_host.h"
#include "run/run_gate.h"

// Halts the worker at its next check point, stops the animation and asks "IDS_WORD16" / "IDS_CONFIRM"
// (Yes, No). True on Yes: the worker is still held and the caller must resume() or abandon() the gate.
// False on No, after the animation plays again and the worker goes on where it was held; false too,
// with nothing shown and nothing held, when the run is already completing (RunGate::halt()).
bool confirmCancel(RunGate& gate, RunHost& host);
