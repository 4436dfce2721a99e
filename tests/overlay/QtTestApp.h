#pragma once

// The control tests still include this path; the helpers live in the shared test support.
#include "QtAppSupport.h"
