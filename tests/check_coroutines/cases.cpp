// Cases for tools/check-coroutines, which reads this file as text (it is never compiled): every
// line ending in "// caught" must be reported, and no other line. g++ 12 miscompiles the caught
// forms; the others are what the tree writes instead, or look alike and are fine.

Task<void> ConditionalOperands(ConnPtr c, bool fast) {
  IoResult r = fast ? co_await c->Read(buf) : IoResult{};  // caught
  bool ok = ready && co_await Probe(c);                    // caught
  bool any = ready || (co_await Probe(c));                 // caught
  auto both = co_await (first || second);
  // Not in an operand: awaited on its own, then tested.
  bool probed = co_await Probe(c);
  ok = ready && probed;
}

Task<void> AggregatesAndLambdas(ConnPtr c, std::shared_ptr<Handlers> shared, std::string name) {
  // A braced aggregate with members that have destructors, as a temporary.
  co_await c->Send(Frame{name, 7});                                   // caught
  co_await c->Send(std::vector<uint8_t>{1, 2, 3});                    // caught
  auto sent = co_await Relay(c, Options{.host = name, .port = 443});  // caught
  co_return IoResult{0, co_await Flush(c)};                           // caught
  data.config = (co_await std::move(config)).value_or(CommConfig{});  // caught
  // A statement over several lines is read whole.
  co_await Run(c, std::string_view(name), std::chrono::seconds(30), kRetries, kBackoff,
               Frame{name, 7});  // caught
  // A lambda that captures by copy, as a temporary (also when turned into a std::function).
  co_await ServeAll(c, [shared](ConnPtr s) { return Serve(std::move(s), shared); });  // caught
  co_await runOnWorker(QStringLiteral("lookup"),
                       [host, port] { return Lookup(host, port); });  // caught
  Error e = co_await Spawn([s = std::move(name)]() -> Task<void> {    // caught
    co_await Write(s);
  });
  co_await Spawn([=]() mutable { return Tick(); });                           // caught
  co_await Spawn([this, shared] { return Tick(shared); });                    // caught
  if (Error err = co_await Serve(c, [name] { return name; })) co_return err;  // caught
  co_return co_await Choose([name]<class T>(T t) { return t; });              // caught

  // Named first, then awaited: what the check asks for.
  Frame frame{name, 7};
  co_await c->Send(frame);
  std::function<Task<void>(ConnPtr)> serve = [shared](ConnPtr s) { return Serve(s, shared); };
  co_await ServeAll(c, std::move(serve));
  // Lambdas that capture nothing or only by reference hold no destructor.
  co_await ServeAll(c, [](ConnPtr s) { return Serve(std::move(s)); });
  co_await ServeAll(c, [&](ConnPtr s) { return Serve(std::move(s), shared); });
  co_await ServeAll(c, [&shared, this](ConnPtr s) { return Serve(std::move(s), shared); });
  // Subscripts and attributes are not lambdas.
  co_await c->Write(chunks[i]);
  co_await c->Write(table[index](name));
  [[maybe_unused]] auto got = co_await c->Read(buf);
  // A braced list or lambda in a statement that does not await.
  auto options = Options{.host = name, .port = 443};
  asio::co_spawn(
      ex, [shared]() -> Task<void> { co_await Serve(shared); }, asio::detached);
  // The await inside a lambda body is a statement of the body, not of the enclosing call.
  RunTask(ioc, [&, shared]() -> Task<void> {
    co_await c->Write(frame);
    co_return;
  }());
  // Blocks after a condition, a trailing return type, a case label or `else` are not lists.
  if (co_await Ready(c)) {
    co_return;
  }
  auto f = [&]() -> Task<Result<int>> { co_return co_await Count(c); };
  switch (kind) {
    case 1: {
      co_await Close(c);
      break;
    }
  }
  if (Error err = co_await Flush(c))
    co_return IoResult{0, err};
  else
    co_return IoResult{1, {}};
  // Comments and strings are not code: co_await f(Frame{name}) and [x] { x; }.
  co_await Log("co_await f(Frame{name}); [x] { return x; }");
  co_await Log(R"(co_await g(Options{}) [y]() {})");
}
