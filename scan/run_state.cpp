/*
 * Defines the global `runState`, one object with static storage duration.
 */
#include "scan/run_state.h"

RunState runState;
