/*
 * Turns page commands into workspace work. studio_workspace reads the request object into one of
 * eight request structs and hands it to a worker thread, which dispatches on the struct type. Load
 * and save go straight to Workspace; history, restore, library and track query the database here;
 * the import status and cancel requests touch only the workspace's atomics. studio_import and
 * studio_relink each open a dialog on their worker and pass the chosen path to import_directory or
 * Workspace::relink. Each command answers its state's opening failure without starting a worker,
 * and each database step here runs under lock_database, with failures reported through db_error.
 */
#include "workspace/workspace_commands.hpp"

#include <array>
#include <cstdint>
#include <variant>

#include "common/request_reader.hpp"
#include "common/scope_exit.hpp"
#include "workspace/text_case.hpp"
#include "workspace/track_library.hpp"
#include "workspace/workspace_state.hpp"

namespace halvane_lib {

namespace ws = workspace;

namespace {

// Library requests outside these bounds are refused with kInvalidLibraryQuery before the lock is
// taken. The query bound counts bytes, not characters.
constexpr const char* kInvalidLibraryQuery = "Invalid library query.";
constexpr std::size_t kMaxQueryBytes = 500;
constexpr std::uint32_t kMaxLibraryLimit = 200;

// There is one struct per operation. The four empty ones carry nothing because
// read_workspace_request reads no fields for them.
struct LoadRequest {};
struct SaveRequest {
  std::int64_t expected = 0;
  ws::Project project;
};
struct HistoryRequest {};
// revision names the stored revision to copy. expected is the newest revision the page knows of
// and is passed on to save unchanged.
struct RestoreRequest {
  std::int64_t revision = 0;
  std::int64_t expected = 0;
};
struct LibraryRequest {
  std::string query;
  std::uint32_t offset = 0;
  std::uint32_t limit = 0;
};
struct TrackRequest {
  std::string id;
};
struct ImportStatusRequest {};
struct CancelImportRequest {};

using WorkspaceRequest = std::variant<LoadRequest, SaveRequest, HistoryRequest, RestoreRequest, LibraryRequest,
                                      TrackRequest, ImportStatusRequest, CancelImportRequest>;

// The names match the variant's alternatives one for one and in the same order.
constexpr std::array<std::string_view, 8> kOperations = {"load",    "save",  "history",      "restore",
                                                         "library", "track", "importStatus", "cancelImport"};

Result<WorkspaceRequest> read_workspace_request(const Json& value) {
  auto operation = reader::read_operation(value, "internally tagged enum Request", kOperations);
  if (!operation) return fail(operation.error());
  const std::string& op = *operation;
  // Wraps a request whose fields were read, or passes on the reader's error.
  auto done = [](auto request, Status read) -> Result<WorkspaceRequest> {
    if (!read) return fail(read.error());
    return WorkspaceRequest(std::move(request));
  };
  // These four operations take no fields, so they are answered without reading the rest of the
  // object.
  if (op == "load") return WorkspaceRequest(LoadRequest{});
  if (op == "history") return WorkspaceRequest(HistoryRequest{});
  if (op == "importStatus") return WorkspaceRequest(ImportStatusRequest{});
  if (op == "cancelImport") return WorkspaceRequest(CancelImportRequest{});
  if (op == "save") {
    SaveRequest request;
    Status read = reader::read_fields(value,
                                      {reader::required("expected", request.expected, reader::as_i64),
                                       reader::required("project", request.project, ws::project_from_request)},
                                      "operation");
    return done(std::move(request), read);
  }
  if (op == "restore") {
    RestoreRequest request;
    Status read = reader::read_fields(value,
                                      {reader::required("revision", request.revision, reader::as_i64),
                                       reader::required("expected", request.expected, reader::as_i64)},
                                      "operation");
    return done(request, read);
  }
  if (op == "library") {
    LibraryRequest request;
    Status read = reader::read_fields(value,
                                      {reader::required("query", request.query, reader::as_string),
                                       reader::required("offset", request.offset, reader::as_u32),
                                       reader::required("limit", request.limit, reader::as_u32)},
                                      "operation");
    return done(std::move(request), read);
  }
  // Every name not handled above is read as a track request, so a new entry in kOperations needs
  // its own branch before this point.
  TrackRequest request;
  Status read = reader::read_fields(value, {reader::required("id", request.id, reader::as_string)}, "operation");
  return done(std::move(request), read);
}

// Lists at most the 50 newest revisions, newest first, as {revision, createdAt}; an empty table
// gives an empty array. A failure at any row drops the rows already read and answers the storage
// message.
Answer history(ws::Workspace& workspace) {
  auto db = ws::lock_database(workspace);
  if (!db) return fail(db.error());
  auto rows = (*db)->prepare("SELECT revision,created_at FROM projects ORDER BY revision DESC LIMIT 50");
  if (!rows) return fail(ws::db_error(rows.error()));
  Json entries = Json::array();
  for (;;) {
    auto stepped = rows->step();
    if (!stepped) return fail(ws::db_error(stepped.error()));
    if (*stepped == ws::sql::Step::done) break;
    auto revision = rows->integer(0);
    if (!revision) return fail(ws::db_error(revision.error()));
    auto created = rows->text(1);
    if (!created) return fail(ws::db_error(created.error()));
    entries.push_back(Json{{"revision", *revision}, {"createdAt", std::move(*created)}});
  }
  return entries;
}

// Restoring copies an old revision forward: its document is saved through Workspace::save, so it
// is appended as revision expected + 1 only while expected is still the newest, and newer
// revisions stay in the table.
Answer restore(ws::Workspace& workspace, const RestoreRequest& request) {
  std::string document;
  {
    // The lock is held only inside this block. It is released before save, which as a database
    // operation takes the lock itself.
    auto db = ws::lock_database(workspace);
    if (!db) return fail(db.error());
    auto row = (*db)->prepare("SELECT document FROM projects WHERE revision=?1");
    if (!row) return fail(ws::db_error(row.error()));
    if (auto bound = row->bind(1, request.revision); !bound) return fail(ws::db_error(bound.error()));
    if (auto found = row->next_row(); !found) return fail(ws::db_error(found.error()));
    auto text = row->text(0);
    if (!text) return fail(ws::db_error(text.error()));
    document = std::move(*text);
  }
  auto project = ws::project_from_text(document);
  // Stored text that no longer parses as a project answers this message instead of the storage
  // one.
  if (!project) return fail("Recovery entry invalid.");
  return workspace.save(request.expected, std::move(*project));
}

Answer library(ws::Workspace& workspace, const LibraryRequest& request) {
  // A limit of 0 or 201, or a 501-byte query, is refused here. The offset has no bound of its own.
  if (request.limit < 1 || request.limit > kMaxLibraryLimit || request.query.size() > kMaxQueryBytes) {
    return fail(kInvalidLibraryQuery);
  }
  auto db = ws::lock_database(workspace);
  if (!db) return fail(db.error());
  ws::sql::Connection& connection = **db;

  // Matching is a substring test of the lowered query against the lowered name, source and
  // relative path joined by spaces. For example, a track named "Intro" with source "Live" gives
  // "intro live ...", so the query "o l" matches across the two fields.
  const std::string query = ws::lower_full(request.query);
  const std::string condition = "instr(lower(name || ' ' || source || ' ' || relative_path), ?1)>0";

  // The count uses the same condition without LIMIT, so total is every match. With 230 matches,
  // limit 200 and offset 200 answer 30 tracks and a total of 230.
  auto counted = connection.prepare("SELECT count(*) FROM tracks WHERE " + condition);
  if (!counted) return fail(ws::db_error(counted.error()));
  if (auto bound = counted->bind(1, query); !bound) return fail(ws::db_error(bound.error()));
  if (auto row = counted->next_row(); !row) return fail(ws::db_error(row.error()));
  auto total = counted->integer(0);
  if (!total) return fail(ws::db_error(total.error()));

  // Library rows leave out the waveform and sourceHash members of the analysis, and an analysis
  // that is not valid JSON is given as NULL. Ordering by name regardless of case, then by id,
  // keeps the order of pages the same between requests.
  auto rows = connection.prepare(
      "SELECT id,name,source,relative_path,error,CASE WHEN json_valid(analysis) THEN "
      "json_remove(analysis,'$.waveform','$.sourceHash') ELSE NULL END FROM tracks WHERE " +
      condition + " ORDER BY name COLLATE NOCASE,id LIMIT ?2 OFFSET ?3");
  if (!rows) return fail(ws::db_error(rows.error()));
  if (auto bound = rows->bind(1, query); !bound) return fail(ws::db_error(bound.error()));
  if (auto bound = rows->bind(2, static_cast<std::int64_t>(request.limit)); !bound) {
    return fail(ws::db_error(bound.error()));
  }
  if (auto bound = rows->bind(3, static_cast<std::int64_t>(request.offset)); !bound) {
    return fail(ws::db_error(bound.error()));
  }
  Json tracks = Json::array();
  for (;;) {
    auto stepped = rows->step();
    if (!stepped) return fail(ws::db_error(stepped.error()));
    if (*stepped == ws::sql::Step::done) break;
    // row_track reads the six selected columns in this order, which the track query below also
    // keeps.
    auto track = ws::row_track(*rows);
    if (!track) return fail(ws::db_error(track.error()));
    tracks.push_back(std::move(*track));
  }
  return Json{{"tracks", std::move(tracks)}, {"total", *total}};
}

// Answers one track with its whole stored analysis, unlike library, which strips waveform and
// sourceHash.
Answer track(ws::Workspace& workspace, const TrackRequest& request) {
  auto db = ws::lock_database(workspace);
  if (!db) return fail(db.error());
  auto row = (*db)->prepare("SELECT id,name,source,relative_path,error,analysis FROM tracks WHERE id=?1");
  if (!row) return fail(ws::db_error(row.error()));
  if (auto bound = row->bind(1, request.id); !bound) return fail(ws::db_error(bound.error()));
  if (auto found = row->next_row(); !found) return fail(ws::db_error(found.error()));
  auto native = ws::row_track(*row);
  if (!native) return fail(ws::db_error(native.error()));
  return std::move(*native);
}

// Gathers the lambdas' call operators into one visitor for std::visit.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// Runs on the worker thread. Each alternative of the request is handled by exactly one lambda, and
// a missing one fails to compile.
Answer workspace_worker(ws::Workspace& workspace, WorkspaceRequest request) {
  return std::visit(
      Overloaded{
          [&](LoadRequest&) -> Answer { return workspace.load(); },
          [&](SaveRequest& save) -> Answer { return workspace.save(save.expected, std::move(save.project)); },
          [&](HistoryRequest&) -> Answer { return history(workspace); },
          [&](RestoreRequest& r) -> Answer { return restore(workspace, r); },
          [&](LibraryRequest& r) -> Answer { return library(workspace, r); },
          [&](TrackRequest& r) -> Answer { return track(workspace, r); },
          [&](ImportStatusRequest&) -> Answer {
            // Import progress is read from the atomics without the database lock, so this answer
            // never waits on that lock.
            return Json{{"running", workspace.import_running.load()}, {"count", workspace.import_count.load()}};
          },
          [&](CancelImportRequest&) -> Answer {
            // This only raises the flag; studio_import lowers it again when the next import
            // starts.
            workspace.import_cancel.store(true);
            return Json(nullptr);
          },
      },
      request);
}

}  // namespace

// Reads the state, then the request, then the workspace, and answers the first failure. A
// malformed request is therefore reported even when the workspace never opened.
void studio_workspace(CommandCall call) {
  auto state = state_argument<WorkspaceState>(call, "state");
  if (!state) return call.answer(fail(state.error()));
  auto request = page_argument(call, "request", read_workspace_request);
  if (!request) return call.answer(fail(request.error()));
  auto workspace = (*state)->get();
  if (!workspace) return call.answer(fail(workspace.error()));
  // The worker captures the shared workspace pointer, which keeps the workspace alive for its run.
  // The lambda is mutable so the request can be moved into workspace_worker.
  run_worker(call, [workspace = *workspace, request = std::move(*request)]() mutable -> Answer {
    return workspace_worker(*workspace, std::move(request));
  });
}

void studio_import(CommandCall call) {
  auto state = state_argument<WorkspaceState>(call, "state");
  if (!state) return call.answer(fail(state.error()));
  auto workspace = (*state)->get();
  if (!workspace) return call.answer(fail(workspace.error()));
  std::shared_ptr<ws::Workspace> shared = *workspace;
  // try_set claims import_running, so a second import is refused at once. The claim lives in a
  // shared Claim that the worker releases when it finishes, whatever it answers.
  if (!OnceAtATime::try_set(shared->import_running)) return call.answer(fail("An import is already running."));
  auto running = std::make_shared<OnceAtATime::Claim>(&shared->import_running);
  // Cancel and count are reset before the dialog opens, so an importStatus during the dialog
  // answers running with count 0.
  shared->import_cancel.store(false);
  shared->import_count.store(0);

  std::shared_ptr<Dialogs> dialogs = call.app()->dialogs;
  run_worker(call, [shared, dialogs, running]() -> Answer {
    // ScopeExit releases the claim on every return below, including a missing dialog service and a
    // dismissed dialog.
    ScopeExit finished([&] { running->release(); });
    if (!dialogs) return fail("Invalid folder selection.");
    DialogChoice choice = dialogs->choose_folder();
    // A dismissed dialog is a normal answer, not a failure.
    if (choice.kind == DialogChoice::Kind::dismissed) {
      return Json{{"cancelled", true}, {"count", 0}, {"errors", Json::array()}};
    }
    // Any dialog result other than a path is refused with the same message as a missing dialog
    // service.
    if (choice.kind != DialogChoice::Kind::path) return fail("Invalid folder selection.");
    return ws::import_directory(*shared, choice.path);
  });
}

void studio_relink(CommandCall call) {
  auto state = state_argument<WorkspaceState>(call, "state");
  if (!state) return call.answer(fail(state.error()));
  auto id = page_argument(call, "id", reader::as_string);
  if (!id) return call.answer(fail(id.error()));
  auto workspace = (*state)->get();
  if (!workspace) return call.answer(fail(workspace.error()));

  std::shared_ptr<Dialogs> dialogs = call.app()->dialogs;
  // Answers false when the dialog is dismissed and true once relink succeeds. Relink's own failure
  // message is passed through unchanged.
  run_worker(call, [workspace = *workspace, dialogs, id = std::move(*id)]() -> Answer {
    if (!dialogs) return fail("Invalid music selection.");
    DialogChoice choice = dialogs->open_file(FileFilter{"Audio", {"wav", "aif", "aiff", "mp3", "flac"}});
    if (choice.kind == DialogChoice::Kind::dismissed) return Json(false);
    if (choice.kind != DialogChoice::Kind::path) return fail("Invalid music selection.");
    if (auto relinked = workspace->relink(id, choice.path); !relinked) return fail(relinked.error());
    return Json(true);
  });
}

}  // namespace halvane_lib
