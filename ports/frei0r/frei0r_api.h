// frei0r.h, whose declarations carry no C linkage of their own.
#pragma once

extern "C" {
#include <frei0r.h>
}
