// list_printers and print_file: another device's printers, and printing a
// local document on one of them. Every failure once the device is resolved
// reads "print: " and the print error, except reaching the device, which
// keeps the node's own text.
#include "agent/method_table.hpp"
#include "agent/road.hpp"
#include "print/print_client.hpp"

namespace vhb::agent {

namespace {

std::string print_failure(const print::PrintError& error) { return "print: " + error.display(); }

rt::Task<TextResult<print::PrintersReply>> list_printers(std::shared_ptr<Agent> agent, req::ListPrinters params) {
  using Reply = print::PrintersReply;
  auto device = agent->resolve_device(params.device);
  if (!device) co_return refuse<Reply>(device.error());
  std::optional<print::PrintDocument> document;
  if (params.doc) {
    // The loader reads the whole file: off the network thread.
    auto loading =
        rt::run_blocking(agent->node->workers, [path = *params.doc] { return print::load_print_document(path); });
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return refuse<Reply>(print_failure(print::PrintError::io_text("background task failed")));
    if (!*loaded) co_return refuse<Reply>(print_failure(loaded->error()));
    document = std::move(**loaded);
  }
  auto connecting = connect_for(agent->node, *device, protocol::Capability::Print);
  auto session = co_await std::move(connecting);
  if (!session) co_return refuse<Reply>(print_text(session.error()));
  auto querying = print::query_printers(std::move(*session), std::move(document));
  auto printers = co_await std::move(querying);
  if (!printers) co_return refuse<Reply>(print_failure(printers.error()));
  co_return reply(std::move(*printers));
}

rt::Task<TextResult<print::PrintResult>> print_file(std::shared_ptr<Agent> agent, req::PrintFile params) {
  using Reply = print::PrintResult;
  auto device = agent->resolve_device(params.device);
  if (!device) co_return refuse<Reply>(device.error());
  auto connecting = connect_for(agent->node, *device, protocol::Capability::Print);
  auto session = co_await std::move(connecting);
  if (!session) co_return refuse<Reply>(print_text(session.error()));
  auto printing = print::send_print_job(std::move(*session), std::move(params.path), std::move(params.options),
                                        agent->node->workers);
  auto printed = co_await std::move(printing);
  if (!printed) co_return refuse<Reply>(print_failure(printed.error()));
  co_return reply(std::move(*printed));
}

}  // namespace

void add_print_methods(MethodTable& table) {
  table.set<req::ListPrinters>(list_printers);
  table.set<req::PrintFile>(print_file);
}

}  // namespace vhb::agent
