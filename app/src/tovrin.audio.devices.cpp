// Audio device handle table with its Qt Multimedia and fake back ends.
#include "tovrin.audio.devices.h"

#include <QAudioDevice>
#include <QMediaDevices>

#include <algorithm>

namespace QELTQuorvel {

namespace {

// Turns the devices a back end reports into numbered entries and holds the one catalog the process
// shares. devices() takes the present list from the subclass's scan() and passes each id through
// handleFor(), which finds it in a table per direction or appends it; deviceId() reads the same
// table the other way. Ids are only appended, so a handle keeps its meaning as long as its catalog
// lives.
size_t slot(AudioDirection direction) { return direction == AudioDirection::Input ? 1 : 0; }

std::mutex g_catalogMutex;
std::shared_ptr<AudioDeviceCatalog> g_catalog;

}  // namespace

uint32_t AudioDeviceCatalog::handleFor(AudioDirection direction, const QByteArray& id) {
    std::lock_guard lock(m_mutex);
    auto& ids = m_ids[slot(direction)];
    const auto it = std::find(ids.begin(), ids.end(), id);
    // Position plus one, so that 0 stays free for the default: the first id stored has handle 1.
    if (it != ids.end()) return static_cast<uint32_t>(it - ids.begin()) + 1;
    ids.push_back(id);
    return static_cast<uint32_t>(ids.size());
}

QByteArray AudioDeviceCatalog::deviceId(AudioDirection direction, uint32_t handle) const {
    std::lock_guard lock(m_mutex);
    const auto& ids = m_ids[slot(direction)];
    // Handles count from 1, so one equal to the size is valid: with two ids, 2 passes and 3 gives
    // an empty id.
    if (handle == 0 || handle > ids.size()) return {};
    return ids[handle - 1];
}

std::vector<AudioDeviceEntry> AudioDeviceCatalog::devices(AudioDirection direction) {
    std::vector<AudioDeviceEntry> out;
    for (auto& device : scan(direction)) {
        AudioDeviceEntry entry;
        // Must come before device.id is moved from below.
        entry.handle = handleFor(direction, device.id);
        entry.name = std::move(device.name);
        entry.id = std::move(device.id);
        entry.isDefault = device.isDefault;
        out.push_back(std::move(entry));
    }
    return out;
}

std::vector<AudioDeviceDescription> QtAudioDeviceCatalog::scan(AudioDirection direction) const {
    const bool output = direction == AudioDirection::Output;
    const QList<QAudioDevice> list = output ? QMediaDevices::audioOutputs() : QMediaDevices::audioInputs();
    std::vector<AudioDeviceDescription> out;
    out.reserve(static_cast<size_t>(list.size()));
    for (const QAudioDevice& device : list) out.push_back({device.id(), device.description(), device.isDefault()});
    return out;
}

void FakeAudioDeviceCatalog::setDevices(AudioDirection direction, std::vector<AudioDeviceDescription> devices) {
    std::lock_guard lock(m_listMutex);
    m_lists[slot(direction)] = std::move(devices);
}

std::vector<AudioDeviceDescription> FakeAudioDeviceCatalog::scan(AudioDirection direction) const {
    std::lock_guard lock(m_listMutex);
    return m_lists[slot(direction)];
}

std::shared_ptr<AudioDeviceCatalog> audioDeviceCatalog() {
    std::lock_guard lock(g_catalogMutex);
    if (!g_catalog) g_catalog = std::make_shared<QtAudioDeviceCatalog>();
    return g_catalog;
}

void setAudioDeviceCatalog(std::shared_ptr<AudioDeviceCatalog> catalog) {
    std::lock_guard lock(g_catalogMutex);
    // Callers that still hold the former catalog keep it alive, with its own numbering.
    g_catalog = std::move(catalog);
}

}  // namespace QELTQuorvel
