// The failures of the library's code, as its callers see them.
#pragma once

#include "hapfreq/errors.hpp"
