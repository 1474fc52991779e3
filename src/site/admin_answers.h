// The admin listener's answers: GET /healthz and GET /metrics (metrics.h), otherwise 404 or 405,
// and the public listener's answers counted by status for /metrics. The admin listener asks for
// no credentials.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <string_view>

#include "core/engine.h"
#include "site/directory_answers.h"
#include "site/events_answers.h"
#include "site/metrics.h"
#include "site/routing.h"

namespace tarnwick::site {

class AdminAnswers {
 public:
  // Reads the figures of `engine`, `directory` and, with [events], `events` (null without); all
  // outlive this.
  AdminAnswers(core::IndexEngine& engine, const DirectoryAnswers& directory,
               const EventsAnswers* events)
      : engine_(engine), directory_(directory), events_(events) {}

  Reply Handle(std::string_view method, std::string_view target);
  // Counts one answer of the public listener.
  void CountAnswer(int status) { answers_.Count(status); }

 private:
  core::IndexEngine& engine_;
  const DirectoryAnswers& directory_;
  const EventsAnswers* const events_;
  AnswerCounter answers_;
};

}  // namespace tarnwick::site
