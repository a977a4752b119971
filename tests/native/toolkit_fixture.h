// What the toolkit's tables share: a tiny image and a fixture that starts
// and ends each case with a toolkit holding nothing.
#pragma once

#include <gtest/gtest.h>

#include "toolkit.h"
#include "toolkit_view.h"

// A bitmap file of one pixel, 24 bits.
inline const unsigned char tiny_bitmap[] = {
    'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24,
    0,   0,   0,  0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 0};

class Toolkit : public ::testing::Test {
 protected:
  void SetUp() override { toolkit_view::reset(); }
  void TearDown() override { toolkit_view::reset(); }

  // A visible window 1 that receives controls.
  ui_handle open_parent(int number = 1) {
    const ui_handle window = open_window(number, 10, 10, 300, 200, window_title_bar, "parent");
    EXPECT_NE(window, 0u);
    EXPECT_NE(begin_controls(window), 0);
    return window;
  }
};
