/*
 * Turns the page's save and load calls into jobs that do the file work and answer through the
 * responder they carry. A save first asks the queue for a place, then copies its arguments into a
 * job; a load goes straight to its job. The job runs on the lane, or at once without one, and
 * calls the plain command function, which reads the records and goes to the store. The place
 * travels inside the job, so the queue counts a save until its job is destroyed.
 */
#include "threads/commands.hpp"

#include <exception>
#include <memory>
#include <string>

#include "common/quitting.hpp"
#include "platform/memory.hpp"
#include "threads/store.hpp"

namespace threads {

std::string too_many_saves_reason() {
  return "too_many_saves: more saves are waiting than Kelvara takes at once; the next change "
         "saves this set's thread again";
}

// With a width of 1 and a backlog of 32, 33 saves can hold a place at once and the 34th is
// refused.
SaveQueue::SaveQueue()
    : common::BoundedQueue({kSaveWidth, kSaveBacklog}, too_many_saves_reason(),
                           {platform::give_back_free_memory, kSaveGiveBackAfter}) {}

std::filesystem::path threads_folder(const std::filesystem::path& config_folder) {
  return config_folder / "threads";
}

common::Status<std::string> save_thread_command(const std::filesystem::path& config_folder,
                                                const SaveThreadArgs& args,
                                                std::uint64_t now_seconds) {
  Thread thread;
  // The three lists are read before the thread is filled, so the first refused one returns its
  // error without reaching the store.
  auto exchanges = read_exchanges(args.exchanges);
  if (!exchanges.ok()) return common::err(exchanges.error());
  auto note = read_bullets(args.note);
  if (!note.ok()) return common::err(note.error());
  auto outcomes = read_outcomes(args.outcomes);
  if (!outcomes.ok()) return common::err(outcomes.error());
  thread.exchanges = std::move(exchanges).value();
  thread.goal = args.goal;
  thread.saved_at = now_seconds;
  thread.note = std::move(note).value();
  thread.next_bullet = args.next_bullet;
  thread.outcomes = std::move(outcomes).value();
  return save(threads_folder(config_folder), args.set_id, args.set_path, thread);
}

common::Result<common::OrderedJson, std::string> load_thread_command(
    const std::filesystem::path& config_folder, const std::string& set_id,
    const std::optional<std::string>& set_path, std::uint64_t now_seconds) {
  auto loaded = load(threads_folder(config_folder), set_id, set_path, now_seconds);
  if (!loaded.ok()) return common::err(loaded.error());
  // A set without a stored thread is a success that answers null, kept apart from a failed load.
  if (!loaded.value()) return common::OrderedJson(nullptr);
  return to_json(*loaded.value());
}

namespace {

std::uint64_t now_seconds(const common::Clock& clock) {
  return static_cast<std::uint64_t>(clock.unix_seconds());
}

}  // namespace

namespace {

// The lane's job for `work`: a failure that escapes it still answers, and a
// job dropped at quit answers that Kelvara is quitting.
template <class Work>
FileLane::Job file_job(std::string_view name, command::Respond respond, Work work) {
  // Shared, so that the job is copyable while the work (a save's place) is not.
  auto held = std::make_shared<Work>(std::move(work));
  // The name is kept as a view and must outlive the job; both callers pass string literals.
  return [name, respond = std::move(respond), held](bool dropped) {
    // A dropped job answers without running its work, so nothing is read or written for it.
    if (dropped) {
      respond(command::Answer::plain_error(std::string(common::kQuittingMessage)));
      return;
    }
    try {
      respond((*held)());
    } catch (const std::exception& error) {
      respond(command::Answer::plain_error("The command " + std::string(name) +
                                           " failed: " + error.what()));
    }
  };
}

// Runs the job where FileWork says.
void run_save(const FileWork& place, std::string set_id, FileLane::Job job) {
  // The set id labels the save in the lane, whose finish() returns the labels of saves not
  // written. Without a lane the answer is given before this returns.
  if (place.lane)
    place.lane->save(std::move(set_id), std::move(job));
  else
    job(false);
}

void run_load(const FileWork& place, FileLane::Job job) {
  if (place.lane)
    place.lane->load(std::move(job));
  else
    job(false);
}

// A save's place in the queue, given up before the queue it holds alive.
struct QueuedSave {
  // Members are destroyed in reverse order, so the place must stay declared below the queue.
  std::shared_ptr<SaveQueue> queue;
  std::optional<SaveQueue::Place> place;
};

}  // namespace

void save_thread_body(const command::Args& args, const ConfigFolder& folder, const FileWork& place,
                      const std::shared_ptr<const common::Clock>& clock, command::Respond respond) {
  // A save beyond the backlog is refused at once, before it copies anything.
  QueuedSave queued{place.saves, std::nullopt};
  // Without a queue the place stays empty and the save goes on uncounted.
  if (queued.queue) {
    auto admitted = queued.queue->admit();
    if (!admitted.ok()) {
      respond(command::Answer::plain_error(std::move(admitted).error()));
      return;
    }
    queued.place.emplace(std::move(admitted).value());
  }
  // The values follow the field order of SaveThreadArgs, so a field moved there must move here
  // too.
  SaveThreadArgs save_args{args.text("setId"),     args.optional_text("setPath"),
                           args.json("exchanges"), args.optional_text("goal"),
                           args.json("note"),      args.unsigned_integer("nextBullet"),
                           args.json("outcomes")};
  // Copied beforehand because save_args is moved into the job within the same call below, and the
  // order in which arguments are evaluated is not fixed.
  std::string set_id = save_args.set_id;
  // The place goes with the work and is given up when the work is done with.
  run_save(place, std::move(set_id),
           file_job("save_thread", std::move(respond),
                    [path = folder.path, save_args = std::move(save_args),
                     now = now_seconds(*clock), queued = std::move(queued)] {
                      // The time was taken when the call came in, so a save that waited in the
                      // lane keeps its arrival time.
                      auto saved = save_thread_command(path, save_args, now);
                      if (!saved.ok()) return command::Answer::plain_error(saved.error());
                      return command::Answer::null();
                    }));
}

void load_thread_body(const command::Args& args, const ConfigFolder& folder, const FileWork& place,
                      const std::shared_ptr<const common::Clock>& clock, command::Respond respond) {
  // The id and path are copied into the job because it may run after this function has returned
  // and args is gone.
  run_load(place, file_job("load_thread", std::move(respond),
                           [path = folder.path, set_id = args.text("setId"),
                            set_path = args.optional_text("setPath"), now = now_seconds(*clock)] {
                             auto loaded = load_thread_command(path, set_id, set_path, now);
                             if (!loaded.ok()) return command::Answer::plain_error(loaded.error());
                             return command::Answer::value(loaded.value());
                           }));
}

}  // namespace threads
