// GoogleTest and GoogleMock, precompiled for the test programs on top of engine.h.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
