// zeb._game: the single game of the zeb package, a _zeb_py.ZEBInterface that can also be
// saved and restored (and therefore pickled and copied) bit for bit. zeb/game.py uses it.
#include <memory>
#include <stdexcept>
#include <string>

#include <nanobind/nanobind.h>

#include "python_interface.hpp"
#include "settings/settings.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace zeb {
namespace {

class GameInterface : public ZEBPythonInterface {
public:
  // Settings, then whether a game has been built, then the game.
  nb::bytes get_state() const {
    SnapshotWriter out(SnapshotKind::game);
    putSettings(out, *settings);
    out.put(environment != nullptr);
    if (environment) environment->save(out);
    const std::string snapshot = out.finish();
    return nb::bytes(snapshot.data(), snapshot.size());
  }

  // Everything is read and checked before anything changes. With `require_game`, a snapshot
  // taken before init() is refused.
  void set_state(const nb::bytes& state, bool require_game) {
    SnapshotReader in(state.c_str(), state.size(), SnapshotKind::game);
    const SettingTexts restored_settings = getSettings(in);
    bool built;
    in.get(built);
    if (require_game && !built)
      throw std::invalid_argument("snapshot: it holds settings but no game: init() had not run");
    std::unique_ptr<ZEBEnvironment> restored;
    if (built) restored = std::make_unique<ZEBEnvironment>(settings.get(), in);
    in.finish();
    applySettings(restored_settings, *settings);
    environment = std::move(restored);
  }
};

}  // namespace
}  // namespace zeb

NB_MODULE(_game, m) {
  nb::module_::import_("_zeb_py");  // registers the base class
  using zeb::GameInterface;
  nb::class_<GameInterface, zeb::ZEBPythonInterface>(
      m, "GameInterface",
      "A ZEBInterface whose settings and game can be saved as bytes and restored exactly.")
      .def(nb::init<>())
      .def("get_state", &GameInterface::get_state,
           "The snapshot: the settings and, once init() has run, the game with its random "
           "engine.")
      .def("set_state", &GameInterface::set_state, "state"_a, nb::kw_only(),
           "require_game"_a = false,
           "Restore a snapshot of get_state(); raises ValueError, changing nothing, for bytes "
           "that are not an intact snapshot of a single game this zeb can read, or, with "
           "require_game, for a snapshot taken before init().")
      .def("__getstate__", &GameInterface::get_state)
      .def("__setstate__", [](GameInterface& self, const nb::bytes& state) {
        new (&self) GameInterface();
        try {
          self.set_state(state, false);
        } catch (...) {
          self.~GameInterface();
          throw;
        }
      });
}
