// POSTs a form to the identity server's token endpoint and reads the answer.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common_code/src/api/service/http_transport.h"
#include "common_code/src/login/token_set.h"
#include "platform/state/executor.h"
#include "platform/state/task.h"

namespace velmora::login {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// "k=v&..." with both sides percent-encoded.
std::string EncodeForm(const FormFields& fields);

// UI loop; the task completes there. The endpoint must be https (or plain
// http to the loopback interface); nothing of the form or the answer is
// logged.
state::Task<TokenOutcome> RequestTokens(api::HttpTransport& transport, state::Executor& executor,
                                        const std::string& endpoint, const FormFields& form,
                                        std::vector<std::string> requestedScopes);

}  // namespace velmora::login
