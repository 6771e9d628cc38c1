#pragma once
// Modal results as the windows exchange them. Closing a modal window by its
// close box gives mrCancel.
constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;
