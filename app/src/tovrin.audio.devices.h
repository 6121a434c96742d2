// The audio devices of this process by number: every output and input device
// gets a handle (1..n, 0 meaning the system default) that stays the same for
// the life of the process, and each handle leads back to the Qt device id.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace QELTQuorvel {

enum class AudioDirection : uint8_t { Output = 0, Input = 1 };

// One device as a back end reports it.
struct AudioDeviceDescription {
    QByteArray id;  // Qt's device id (QAudioDevice::id())
    QString name;   // what the user reads
    bool isDefault = false;
};

// One device as callers see it.
struct AudioDeviceEntry {
    uint32_t handle = 0;  // 1..n; never 0
    QString name;
    QByteArray id;
    bool isDefault = false;
};

// Lists devices and keeps the handle table. Outputs and inputs are numbered
// separately. A device that goes away keeps its handle, and gets it again if
// it comes back. Any thread; the table has its own lock.
class AudioDeviceCatalog {
public:
    virtual ~AudioDeviceCatalog() = default;

    // The devices present now, in the back end's order, each with its handle.
    std::vector<AudioDeviceEntry> devices(AudioDirection direction);
    std::vector<AudioDeviceEntry> outputDevices() { return devices(AudioDirection::Output); }
    std::vector<AudioDeviceEntry> inputDevices() { return devices(AudioDirection::Input); }

    // Qt device id of a handle; empty for 0 (the default) and for a handle
    // this process never gave out.
    QByteArray deviceId(AudioDirection direction, uint32_t handle) const;
    // The handle of a Qt device id, assigning the next one when it is new.
    uint32_t handleFor(AudioDirection direction, const QByteArray& id);

protected:
    virtual std::vector<AudioDeviceDescription> scan(AudioDirection direction) const = 0;

private:
    mutable std::mutex m_mutex;
    std::vector<QByteArray> m_ids[2];  // handle k is m_ids[direction][k - 1]
};

// Qt Multimedia's view (QMediaDevices). Call from the GUI thread, where
// QMediaDevices keeps its lists current.
class QtAudioDeviceCatalog final : public AudioDeviceCatalog {
protected:
    std::vector<AudioDeviceDescription> scan(AudioDirection direction) const override;
};

// A fixed list set by a test.
class FakeAudioDeviceCatalog final : public AudioDeviceCatalog {
public:
    void setDevices(AudioDirection direction, std::vector<AudioDeviceDescription> devices);

protected:
    std::vector<AudioDeviceDescription> scan(AudioDirection direction) const override;

private:
    mutable std::mutex m_listMutex;
    std::vector<AudioDeviceDescription> m_lists[2];
};

// The process's catalog: Qt's unless a test put another in place. Any thread.
std::shared_ptr<AudioDeviceCatalog> audioDeviceCatalog();
// Replaces the process's catalog; null puts a fresh Qt catalog back.
void setAudioDeviceCatalog(std::shared_ptr<AudioDeviceCatalog> catalog);

}  // namespace QELTQuorvel
