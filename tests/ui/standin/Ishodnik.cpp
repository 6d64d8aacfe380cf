/*
 * Defines the global main window pointer, null until a test sets it.
 */
#include "Ishodnik.h"

TMainForm* MainForm = nullptr;
