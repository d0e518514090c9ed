#pragma once
// The asking side of a snippet exchange with another device: this store's
// whole list out, the other device's merged list back into this store.
#include <cstdint>
#include <memory>

#include "session/extended_error.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"
#include "session/session.hpp"

namespace vhb::plus {

class SnippetStore;

// How many snippets of this store the answer changed. The store changes
// only after a good answer; its file is rewritten on `workers`.
rt::Task<session::ExtendedResult<std::uint64_t>> exchange_snippets(session::Session session,
                                                                   std::shared_ptr<SnippetStore> store,
                                                                   rt::WorkerPool workers);

}  // namespace vhb::plus
