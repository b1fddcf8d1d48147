#pragma once
// What one simulated TALBUS instrument is to the simulator: the framing (connect, echo,
// acknowledges, the high bit on the last reply character) belongs to SimBus; a model only
// answers commands and moves over time.
//
// Threading: SimBus calls Immediate, Buffered and Tick from its serving thread only, one call at
// a time per model. Tests read model state from other threads, so a model guards whatever it
// exposes with its own mutex.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>

namespace ostrel::sim {

// What the models on one bus share (the column that the pumps feed together, for one): objects
// by name, made on first use, kept while the bus lives. Safe from any thread.
class SharedState {
  public:
    // The object of that name, made (default-constructed) when there is none of that type yet.
    template <class T>
    std::shared_ptr<T> Get(const std::string& name) {
        std::lock_guard lock(m_mutex);
        Entry& entry = m_objects[name];
        if (!entry.object || entry.type != std::type_index(typeid(T))) {
            entry.object = std::make_shared<T>();
            entry.type = std::type_index(typeid(T));
        }
        return std::static_pointer_cast<T>(entry.object);
    }
    // The object of that name and type, or null.
    template <class T>
    std::shared_ptr<T> Find(const std::string& name) const {
        std::lock_guard lock(m_mutex);
        auto it = m_objects.find(name);
        if (it == m_objects.end() || it->second.type != std::type_index(typeid(T))) return nullptr;
        return std::static_pointer_cast<T>(it->second.object);
    }

  private:
    struct Entry {
        std::shared_ptr<void> object;
        std::type_index type = std::type_index(typeid(void));
    };
    mutable std::mutex m_mutex;
    std::map<std::string, Entry> m_objects;
};

class UnitModel {
  public:
    virtual ~UnitModel() = default;

    // Registry name of the model ("scripted", "contacts", ...), for logs.
    virtual std::string ModelName() const = 0;

    // An immediate command character. Returns the whole reply text; the framing sends its
    // first character at once, one more per acknowledge, and sets the high bit on the last.
    // An empty reply means the unit does not answer (the master times out).
    virtual std::string Immediate(char command) = 0;

    // A buffered command line, called once its LF, text and CR have all been echoed. The unit
    // may change state. Returns std::nullopt when it accepts the line, or a short reason when
    // it does not understand it; the reason goes into the transcript ("rejected ..."). The wire
    // is the same either way: TALBUS units echo every character regardless.
    virtual std::optional<std::string> Buffered(const std::string& line) = 0;

    // Simulated time passing: elapsed is the simulated seconds since the previous Tick (scaled
    // by the platform clock's time scale). Called before every command and whenever a time the
    // model gave in SecondsToNextEvent has come.
    virtual void Tick(double elapsedSimSeconds) { (void)elapsedSimSeconds; }

    // Simulated seconds from now until the model's state next changes by itself (a pulse ends,
    // an arm or a plunger arrives, a valve has turned), or nullopt when nothing is under way.
    // The bus sleeps until the earliest of these or the next byte, so a model that moves over
    // time must say so here: otherwise it is only ticked when a command arrives.
    virtual std::optional<double> SecondsToNextEvent() const { return std::nullopt; }

    // The model joins a bus (AddUnit) or leaves it (RemoveUnit, replaced by another model, the
    // bus's end); what it shares with the bus's other models lives in `shared`. Called from the
    // thread that adds or removes it.
    virtual void Joined(SharedState& shared) { (void)shared; }
    virtual void Left(SharedState& shared) { (void)shared; }
};

}  // namespace ostrel::sim
