#include <gtest/gtest.h>

#include "tests/support/private_mounts.h"
