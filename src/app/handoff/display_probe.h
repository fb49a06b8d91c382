#pragma once

// Whether an X display answers, for a program that loads no X library of its
// own: the URL forwarder asks before it starts an agent, whose start (Qt and
// the agent's libraries) takes far longer than the question.

#include <optional>
#include <string>
#include <string_view>

namespace wendrix {

// Connects to `display` and closes again, through the X library loaded for
// the question; none when that library cannot be loaded.
std::optional<bool> displayAnswers(const std::string& display);

// What a start on `display`, which does not answer, tells the user.
std::string unreachableDisplayMessage(std::string_view display);

}  // namespace wendrix
