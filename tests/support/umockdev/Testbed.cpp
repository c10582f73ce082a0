/*
 * Builds a umockdev testbed in which each card's hidraw and video nodes are answered in-process.
 * HidrawModel turns hidraw ioctls and writes into calls on an EmulatedDevice, keeping one bus
 * epoch per connected client, while V4l2Model answers a fixed set of discovery ioctls and counts
 * opens. Testbed::Impl keeps the umockdev testbed, the syspaths added, and the models by node,
 * with each node's USB port, so unplug can find everything under a port. All handlers run on
 * umockdev's worker thread and serialize on gServing. followBus polls a device from its own thread
 * and unplugs or re-adds its card, which is why every Testbed member takes the recursive mutex.
 */
#include "support/umockdev/Testbed.h"

#include <linux/hidraw.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "emulator/EmulatedDevice.h"

namespace tarvix::test {
namespace {

// The models' handlers run on umockdev's worker thread, which GLib hands each model to and
// takes it back from in ways the thread checker cannot see. Every handler holds this lock, and
// building a model ends and destroying one begins by taking it, so that no handler overlaps
// either. One lock for all, constant-initialized: a model's own would be as unordered as the
// rest of it.
std::mutex gServing;

// One card's hidraw node: the hidraw ioctls and writes a host makes, answered from the device
// model. Each open is a new handle on the device (its own bus epoch), as on a real node.
class HidrawModel {
 public:
  HidrawModel(std::shared_ptr<emu::EmulatedDevice> device, const CardLayout& card)
      : device_(std::move(device)),
        descriptor_(cardReportDescriptor(card.twoCollections)),
        vendorId_(card.vendorId),
        productId_(card.productId),
        name_(card.manufacturer + " " + card.product),
        phys_("usb-0000:00:14.0-" + card.port.substr(2) + "/input4"),
        base_(umockdev_ioctl_base_new()) {
    // Each signal passes `this` as user data, so the static handlers get the model as their last
    // argument; the destructor disconnects by that same pointer.
    g_signal_connect(base_, "client-connected", G_CALLBACK(&HidrawModel::connected), this);
    g_signal_connect(base_, "client-vanished", G_CALLBACK(&HidrawModel::vanished), this);
    g_signal_connect(base_, "handle-ioctl", G_CALLBACK(&HidrawModel::ioctl), this);
    g_signal_connect(base_, "handle-write", G_CALLBACK(&HidrawModel::write), this);
    { std::lock_guard built(gServing); }  // all of the above happens before any handler
  }
  ~HidrawModel() {
    g_signal_handlers_disconnect_by_data(base_, this);
    { std::lock_guard last(gServing); }
    g_object_unref(base_);
  }
  HidrawModel(const HidrawModel&) = delete;
  HidrawModel& operator=(const HidrawModel&) = delete;

  UMockdevIoctlBase* base() const { return base_; }

 private:
  static void connected(UMockdevIoctlBase*, UMockdevIoctlClient* client, HidrawModel* self) {
    std::lock_guard serving(gServing);
    std::string error;
    // Each client connection is a fresh open on the device. When openHid yields no epoch,
    // UINT64_MAX is stored in its place, the same value epochOf returns for an unknown client.
    const auto epoch = self->device_->openHid(error);
    std::lock_guard lock(self->mutex_);
    self->epochs_[client] = epoch.value_or(UINT64_MAX);
  }
  static void vanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, HidrawModel* self) {
    std::lock_guard serving(gServing);
    std::lock_guard lock(self->mutex_);
    self->epochs_.erase(client);
  }
  // Read by ioctl and write under mutex_, since connected and vanished change epochs_.
  uint64_t epochOf(UMockdevIoctlClient* client) {
    std::lock_guard lock(mutex_);
    const auto found = epochs_.find(client);
    return found == epochs_.end() ? UINT64_MAX : found->second;
  }

  // The buffer an ioctl's argument points to, resolved into this process.
  static UMockdevIoctlData* buffer(UMockdevIoctlClient* client, size_t length) {
    GError* error = nullptr;
    // Resolves `length` bytes at the client's argument pointer; on failure the error is freed and
    // null is returned, which callers turn into EFAULT.
    UMockdevIoctlData* data =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, length, &error);
    if (error) g_error_free(error);
    return data;
  }

  static void answer(UMockdevIoctlClient* client, long result) {
    // Negative device results become -1 with EIO; anything else is passed through as the return
    // value with errno 0.
    umockdev_ioctl_client_complete(client, result < 0 ? -1 : result, result < 0 ? EIO : 0);
  }

  static gboolean ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, HidrawModel* self) {
    std::lock_guard serving(gServing);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    // Only hidraw ('H') requests are taken; returning FALSE leaves other requests unhandled by
    // this model.
    if (_IOC_TYPE(request) != 'H') return FALSE;
    // The size encoded in the request fixes how much of the client's buffer is read and written,
    // so variable-length requests get exactly the length the caller asked for.
    const size_t length = _IOC_SIZE(request);
    UMockdevIoctlData* data = buffer(client, length);
    if (!data) {
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return TRUE;
    }
    uint8_t* bytes = data->data;
    const uint64_t epoch = self->epochOf(client);
    long result = -1;
    // Cases compare only the request number, so HIDIOCGRAWNAME(len), HIDIOCSFEATURE(len) and the
    // others match whatever length the caller encoded.
    switch (_IOC_NR(request)) {
      case _IOC_NR(HIDIOCGRDESCSIZE): {
        const int size = static_cast<int>(self->descriptor_.size());
        std::memcpy(bytes, &size, sizeof size);
        result = 0;
        break;
      }
      case _IOC_NR(HIDIOCGRDESC): {
        hidraw_report_descriptor d{};
        d.size = static_cast<uint32_t>(self->descriptor_.size());
        std::copy(self->descriptor_.begin(), self->descriptor_.end(), d.value);
        // Copies at most the request's size, so a smaller struct in the caller is not overrun.
        std::memcpy(bytes, &d, std::min(length, sizeof d));
        result = 0;
        break;
      }
      case _IOC_NR(HIDIOCGRAWINFO): {
        hidraw_devinfo info{};
        info.bustype = 3;  // BUS_USB
        info.vendor = static_cast<int16_t>(self->vendorId_);
        info.product = static_cast<int16_t>(self->productId_);
        std::memcpy(bytes, &info, std::min(length, sizeof info));
        result = 0;
        break;
      }
      case _IOC_NR(HIDIOCGRAWNAME(0)):
      case _IOC_NR(HIDIOCGRAWPHYS(0)): {
        // One case serves both, picking the string by request number.
        const std::string& text = _IOC_NR(request) == _IOC_NR(HIDIOCGRAWNAME(0)) ? self->name_ : self->phys_;
        // Includes the terminating zero when it fits: "Tarvix QX4100 USB" is 17 characters, so a
        // 256-byte request gets 18 bytes and returns 18, while a 10-byte request gets 10 bytes
        // with no terminator.
        const size_t n = std::min(length, text.size() + 1);
        std::memcpy(bytes, text.c_str(), n);
        result = static_cast<long>(n);
        break;
      }
      // Feature, input and output reports go to the device with the client's epoch; the device's
      // return value is the ioctl result, negative ones mapped to EIO by answer.
      case _IOC_NR(HIDIOCSFEATURE(0)):
        result = self->device_->sendFeatureReport(epoch, bytes, length);
        break;
      case _IOC_NR(HIDIOCGINPUT(0)):
        result = self->device_->getInputReport(epoch, bytes, length);
        break;
      case _IOC_NR(HIDIOCSOUTPUT(0)):
        result = self->device_->sendOutputReport(epoch, bytes, length);
        break;
      // Any other hidraw request number: the resolved buffer is released before answering ENOTTY.
      default:
        g_object_unref(data);
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    }
    answer(client, result);
    g_object_unref(data);
    return TRUE;
  }

  // hidapi sends output reports with write().
  static gboolean write(UMockdevIoctlBase*, UMockdevIoctlClient* client, HidrawModel* self) {
    std::lock_guard serving(gServing);
    // For write the argument is the written buffer itself, so no resolve is needed and data_len is
    // the byte count.
    UMockdevIoctlData* data = umockdev_ioctl_client_get_arg(client);
    answer(client, self->device_->sendOutputReport(self->epochOf(client), data->data,
                                                   static_cast<size_t>(data->data_len)));
    return TRUE;
  }

  std::shared_ptr<emu::EmulatedDevice> device_;
  std::vector<uint8_t> descriptor_;
  uint16_t vendorId_, productId_;
  std::string name_, phys_;
  UMockdevIoctlBase* base_;
  std::mutex mutex_;
  std::map<UMockdevIoctlClient*, uint64_t> epochs_;
};

// A card's video node as uvcvideo presents it to the discovery of a capture framework: who it
// is (QUERYCAP), its formats, frame sizes and rates, its one input. Streaming is not offered.
// Counts its opens: a command that should leave the video alone must not open it.
class V4l2Model {
 public:
  explicit V4l2Model(const CardLayout& card)
      : card_(card.product), busInfo_("usb-0000:00:14.0-" + card.port.substr(2)),
        base_(umockdev_ioctl_base_new()) {
    g_signal_connect(base_, "client-connected", G_CALLBACK(&V4l2Model::connected), this);
    g_signal_connect(base_, "handle-ioctl", G_CALLBACK(&V4l2Model::ioctl), this);
    { std::lock_guard built(gServing); }  // all of the above happens before any handler
  }
  ~V4l2Model() {
    g_signal_handlers_disconnect_by_data(base_, this);
    { std::lock_guard last(gServing); }
    g_object_unref(base_);
  }
  V4l2Model(const V4l2Model&) = delete;
  V4l2Model& operator=(const V4l2Model&) = delete;
  UMockdevIoctlBase* base() const { return base_; }
  // Shared so a count handed out by videoOpens stays readable after unplug destroys the model.
  std::shared_ptr<std::atomic<int>> opens = std::make_shared<std::atomic<int>>(0);

 private:
  // ENUM_FMT index 0 is YUYV and index 1 MJPEG; the description string in ioctl relies on that
  // order.
  static constexpr uint32_t kFormats[] = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG};
  static constexpr uint32_t kSizes[][2] = {{1920, 1080}, {1280, 720}};
  static constexpr uint32_t kRates[] = {60, 30};

  static void connected(UMockdevIoctlBase*, UMockdevIoctlClient*, V4l2Model* self) {
    std::lock_guard serving(gServing);
    // Counts connections, not ioctls: one open that issues many queries adds one.
    ++*self->opens;
  }

  // Copies the caller's struct in, lets `answer` edit it, and copies it back only when `answer`
  // returns 0; a nonzero return is used as errno with result -1 and the caller's buffer untouched.
  template <typename T>
  static void fill(UMockdevIoctlClient* client, const std::function<int(T&)>& answer) {
    GError* error = nullptr;
    UMockdevIoctlData* data =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(T), &error);
    if (error) g_error_free(error);
    if (!data) {
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return;
    }
    T value;
    std::memcpy(&value, data->data, sizeof value);
    const int e = answer(value);
    if (e == 0) std::memcpy(data->data, &value, sizeof value);
    umockdev_ioctl_client_complete(client, e == 0 ? 0 : -1, e);
    g_object_unref(data);
  }

  static gboolean ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, V4l2Model* self) {
    std::lock_guard serving(gServing);
    // Switches on the full request, unlike the hidraw model, since each V4L2 request here has one
    // fixed size.
    switch (umockdev_ioctl_client_get_request(client)) {
      case VIDIOC_QUERYCAP:
        fill<v4l2_capability>(client, [self](v4l2_capability& c) {
          c = {};
          std::snprintf(reinterpret_cast<char*>(c.driver), sizeof c.driver, "uvcvideo");
          std::snprintf(reinterpret_cast<char*>(c.card), sizeof c.card, "%s", self->card_.c_str());
          std::snprintf(reinterpret_cast<char*>(c.bus_info), sizeof c.bus_info, "%s", self->busInfo_.c_str());
          c.version = 0x060100;
          c.device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
          c.capabilities = c.device_caps | V4L2_CAP_DEVICE_CAPS;
          return 0;
        });
        return TRUE;
      case VIDIOC_ENUM_FMT:
        fill<v4l2_fmtdesc>(client, [](v4l2_fmtdesc& f) {
          // Index 2 or more returns EINVAL, which is how a caller's enumeration loop learns the
          // list has ended.
          if (f.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || f.index >= std::size(kFormats)) return EINVAL;
          const uint32_t index = f.index;
          f = {};
          f.index = index;
          f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
          f.pixelformat = kFormats[index];
          if (f.pixelformat == V4L2_PIX_FMT_MJPEG) f.flags = V4L2_FMT_FLAG_COMPRESSED;
          std::snprintf(reinterpret_cast<char*>(f.description), sizeof f.description, "%s",
                        index == 0 ? "YUYV 4:2:2" : "Motion-JPEG");
          return 0;
        });
        return TRUE;
      case VIDIOC_ENUM_FRAMESIZES:
        fill<v4l2_frmsizeenum>(client, [](v4l2_frmsizeenum& f) {
          // Sizes are the same for every pixel format; f.pixel_format is not looked at.
          if (f.index >= std::size(kSizes)) return EINVAL;
          f.type = V4L2_FRMSIZE_TYPE_DISCRETE;
          f.discrete.width = kSizes[f.index][0];
          f.discrete.height = kSizes[f.index][1];
          return 0;
        });
        return TRUE;
      case VIDIOC_ENUM_FRAMEINTERVALS:
        fill<v4l2_frmivalenum>(client, [](v4l2_frmivalenum& f) {
          // Each size offers 1/60 and 1/30 seconds per frame, independent of format and size.
          if (f.index >= std::size(kRates)) return EINVAL;
          f.type = V4L2_FRMIVAL_TYPE_DISCRETE;
          f.discrete.numerator = 1;
          f.discrete.denominator = kRates[f.index];
          return 0;
        });
        return TRUE;
      case VIDIOC_G_PARM:
        fill<v4l2_streamparm>(client, [](v4l2_streamparm& p) {
          if (p.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
          p.parm.capture = {};
          p.parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
          // Reports the first rate, 1/60 s per frame.
          p.parm.capture.timeperframe = {1, kRates[0]};
          return 0;
        });
        return TRUE;
      case VIDIOC_ENUMINPUT:
        fill<v4l2_input>(client, [](v4l2_input& i) {
          // Only input 0 exists; index 1 ends the enumeration with EINVAL.
          if (i.index != 0) return EINVAL;
          i = {};
          std::snprintf(reinterpret_cast<char*>(i.name), sizeof i.name, "Camera 1");
          i.type = V4L2_INPUT_TYPE_CAMERA;
          return 0;
        });
        return TRUE;
      case VIDIOC_G_INPUT:
        fill<int>(client, [](int& i) {
          i = 0;
          return 0;
        });
        return TRUE;
      case VIDIOC_G_FMT:
      case VIDIOC_TRY_FMT:
        // G_FMT and TRY_FMT answer alike by adjusting what the caller passed in: zero width or
        // height becomes 1920 x 1080, any format other than MJPEG becomes YUYV.
        fill<v4l2_format>(client, [](v4l2_format& f) {
          if (f.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
          v4l2_pix_format& p = f.fmt.pix;
          if (p.width == 0 || p.height == 0) {
            p.width = kSizes[0][0];
            p.height = kSizes[0][1];
          }
          if (p.pixelformat != V4L2_PIX_FMT_MJPEG) p.pixelformat = V4L2_PIX_FMT_YUYV;
          p.field = V4L2_FIELD_NONE;
          // YUYV uses two bytes per pixel, so 1920 wide gives 3840; compressed MJPEG has no line
          // stride and gets 0.
          p.bytesperline = p.pixelformat == V4L2_PIX_FMT_YUYV ? p.width * 2 : 0;
          // Two bytes per pixel for either format: 1920 x 1080 gives 4147200.
          p.sizeimage = p.width * p.height * 2;
          p.colorspace = V4L2_COLORSPACE_SRGB;
          return 0;
        });
        return TRUE;
      default:
        // Controls, standards, cropping, streaming: this card has none to offer.
        umockdev_ioctl_client_complete(client, -1, _IOC_TYPE(umockdev_ioctl_client_get_request(client)) == 'V' ? EINVAL : ENOTTY);
        return TRUE;
    }
  }

  std::string card_, busInfo_;
  UMockdevIoctlBase* base_;
};

// Every syspath in a description, in order.
std::vector<std::string> syspaths(const std::string& description) {
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = description.find("P: ", at)) != std::string::npos) {
    if (at == 0 || description[at - 1] == '\n') {
      const size_t end = description.find('\n', at);
      // On a last line without a newline, end is npos and substr takes the rest of the text: "P:
      // /devices/x" gives "/devices/x".
      out.push_back(description.substr(at + 3, end - at - 3));
    }
    // Advances past every match, line start or not, so the search cannot find the same one twice.
    at += 3;
  }
  return out;
}

}  // namespace

// Shared state of a Testbed, reached from test code and from the follower thread.
struct Testbed::Impl {
  // Taken by every member: the bus follower changes the testbed from its own thread.
  std::recursive_mutex mutex;
  std::thread follower;
  std::atomic<bool> stop{false};
  // Created with the Impl, so a Testbed has its own root from construction.
  UMockdevTestbed* bed = umockdev_testbed_new();
  std::set<std::string> present;  // syspaths added
  // Node paths such as /dev/hidraw0; models stay here until unplug or destruction.
  std::map<std::string, std::unique_ptr<HidrawModel>> models;  // by hidraw node
  std::map<std::string, std::unique_ptr<V4l2Model>> videos;       // by node
  // Lets unplug find every answered node belonging to the port it removes.
  std::map<std::string, std::string> nodePorts;  // the USB port of each node with a handler
  // Numbers the EmulatedDevices addCard creates, from 1 upward.
  int nextNumber = 1;
};

Testbed::Testbed() : impl_(std::make_unique<Impl>()) {}

// The follower is stopped and joined first so it cannot add or unplug while models are torn down;
// every node is detached from the testbed before its model is destroyed.
Testbed::~Testbed() {
  impl_->stop = true;
  if (impl_->follower.joinable()) impl_->follower.join();
  for (auto& [node, model] : impl_->models)
    umockdev_testbed_detach_ioctl(impl_->bed, node.c_str(), nullptr);
  for (auto& [node, video] : impl_->videos)
    umockdev_testbed_detach_ioctl(impl_->bed, node.c_str(), nullptr);
  impl_->models.clear();
  impl_->videos.clear();
  g_object_unref(impl_->bed);
}

// Checks only that LD_PRELOAD names libumockdev-preload.
bool Testbed::available(std::string& why) {
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload && std::strstr(preload, "libumockdev-preload")) return true;
  why = "not running under umockdev-wrapper (LD_PRELOAD of libumockdev-preload)";
  return false;
}

// An empty string when the testbed reports no root directory.
std::string Testbed::root() const {
  gchar* dir = umockdev_testbed_get_root_dir(impl_->bed);
  std::string path = dir ? dir : "";
  g_free(dir);
  return path;
}

bool Testbed::add(const std::string& description) {
  std::lock_guard lock(impl_->mutex);
  GError* error = nullptr;
  const bool ok = umockdev_testbed_add_from_string(impl_->bed, description.c_str(), &error);
  // The failure message carries umockdev's error and the whole description that was refused.
  EXPECT_TRUE(ok) << (error ? error->message : "") << "\n" << description;
  if (error) g_error_free(error);
  // Records each syspath in present, which addCard consults for hubs and unplug for what to
  // remove.
  for (const std::string& p : syspaths(description)) impl_->present.insert(p);
  return ok;
}

std::shared_ptr<emu::EmulatedDevice> Testbed::addCard(const CardLayout& card,
                                                      std::shared_ptr<emu::EmulatedDevice> device) {
  std::lock_guard lock(impl_->mutex);
  std::string description;
  // Parents come before the card in one description: root hub if absent, then each missing hub,
  // then the card.
  if (!impl_->present.count(rootHubSyspath())) description += rootHubText();
  // Each dot ends a hub's port: "1-3.1.2" needs hubs "1-3" and "1-3.1", checked in that order.
  for (size_t dot = card.port.find('.'); dot != std::string::npos; dot = card.port.find('.', dot + 1))
    if (!impl_->present.count(usbSyspath(card.port.substr(0, dot))))
      description += hubText(card.port.substr(0, dot));
  // A refused description yields nullptr with no model attached.
  if (!add(description + cardText(card))) return nullptr;

  if (!device) {
    emu::DeviceIdentity identity;
    identity.vendorId = card.vendorId;
    identity.productId = card.productId;
    identity.product = card.product;
    identity.manufacturer = card.manufacturer;
    // A card with no serial gives the identity an empty usbSerial.
    identity.usbSerial = card.serial.value_or("");
    device = std::make_shared<emu::EmulatedDevice>(impl_->nextNumber++, identity);
  }
  // No model when the layout leaves hidraw out or says nothing answers; the node then exists
  // without a handler.
  if (card.hidraw >= 0 && card.answers) attachModel(card, device);
  if (card.video >= 0) {
    const std::string node = "/dev/video" + std::to_string(card.video);
    auto video = std::make_unique<V4l2Model>(card);
    GError* error = nullptr;
    EXPECT_TRUE(umockdev_testbed_attach_ioctl(impl_->bed, node.c_str(), video->base(), &error))
        << (error ? error->message : "");
    if (error) g_error_free(error);
    impl_->videos[node] = std::move(video);
    impl_->nodePorts[node] = card.port;
  }
  return device;
}

void Testbed::addHidInterface(const CardLayout& card, std::shared_ptr<emu::EmulatedDevice> device) {
  std::lock_guard lock(impl_->mutex);
  // The model is attached only when the interface was added and the card answers.
  if (add(hidInterfaceText(card)) && card.answers) attachModel(card, std::move(device));
}

// Runs under the caller's lock; records the node's port so unplug can detach it.
void Testbed::attachModel(const CardLayout& card, std::shared_ptr<emu::EmulatedDevice> device) {
  const std::string node = "/dev/hidraw" + std::to_string(card.hidraw);
  auto model = std::make_unique<HidrawModel>(std::move(device), card);
  GError* error = nullptr;
  EXPECT_TRUE(umockdev_testbed_attach_ioctl(impl_->bed, node.c_str(), model->base(), &error))
      << (error ? error->message : "");
  if (error) g_error_free(error);
  impl_->models[node] = std::move(model);
  impl_->nodePorts[node] = card.port;
}

void Testbed::followBus(const CardLayout& card, std::shared_ptr<emu::EmulatedDevice> device) {
  // The thread gets its own copies of card and device and polls every 5 ms until stop is set.
  impl_->follower = std::thread([this, card, device] {
    // Starts as present, so only a change in onBus triggers an unplug or a re-add.
    bool present = true;
    int generation = 0;
    while (!impl_->stop) {
      const bool onBus = device->onBus();
      if (onBus != present) {
        present = onBus;
        if (!onBus) {
          unplug(card.port);
        } else {
          // The kernel numbers the nodes afresh; umockdev cannot take a node name twice.
          CardLayout again = card;
          // Each return starts from the original layout plus 10 per generation: first return video
          // 10, sound card 11, hidraw 10; second 20, 21, 20. Left-out nodes (-1) stay out.
          const int step = 10 * ++generation;
          for (int* n : {&again.video, &again.soundCard, &again.hidraw})
            if (*n >= 0) *n += step;
          addCard(again, device);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
}

std::shared_ptr<const std::atomic<int>> Testbed::videoOpens(const CardLayout& card) {
  std::lock_guard lock(impl_->mutex);
  // Looks the node up by the layout's video number; nullptr when no model is registered there.
  const auto found = impl_->videos.find("/dev/video" + std::to_string(card.video));
  return found == impl_->videos.end() ? nullptr : found->second->opens;
}

void Testbed::uevent(const std::string& syspath, const char* action) {
  // The syspath is given without the /sys prefix, as in the descriptions and present.
  umockdev_testbed_uevent(impl_->bed, ("/sys" + syspath).c_str(), action);
}

void Testbed::unplug(const std::string& port) {
  std::lock_guard lock(impl_->mutex);
  const std::string top = usbSyspath(port);
  std::vector<std::string> paths;
  // Takes the port's device and every path below it, matching on "top/" so port 1-3 does not also
  // catch 1-30.
  for (const std::string& p : impl_->present)
    if (p == top || p.rfind(top + "/", 0) == 0) paths.push_back(p);
  // Children first, as the kernel sends them.
  std::sort(paths.begin(), paths.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  // Longer syspaths are deeper, so sorting by length puts children before parents.
  for (const std::string& p : paths) uevent(p, "remove");
  // Handlers are detached and models destroyed for nodes recorded under exactly this port.
  for (auto it = impl_->nodePorts.begin(); it != impl_->nodePorts.end();) {
    if (it->second != port) {
      ++it;
      continue;
    }
    umockdev_testbed_detach_ioctl(impl_->bed, it->first.c_str(), nullptr);
    impl_->models.erase(it->first);
    impl_->videos.erase(it->first);
    it = impl_->nodePorts.erase(it);
  }
  // Removes the sysfs tree, then forgets its paths so a later addCard re-adds hubs it needs.
  umockdev_testbed_remove_device(impl_->bed, ("/sys" + top).c_str());
  for (const std::string& p : paths) impl_->present.erase(p);
  // umockdev leaves the bus and class links behind, and refuses to add a device whose link is
  // there: a card plugged back into the same port would abort the test.
  namespace fs = std::filesystem;
  for (const char* links : {"/sys/bus", "/sys/class"}) {
    std::error_code e;
    // An error opening or advancing the walk ends that tree's walk early.
    for (auto it = fs::recursive_directory_iterator(root() + links, e);
         it != fs::recursive_directory_iterator(); it.increment(e)) {
      if (e) break;
      // Only dangling links are removed, those whose target went with the device.
      if (it->is_symlink(e) && !fs::exists(it->path(), e)) fs::remove(it->path(), e);
    }
  }
}

}  // namespace tarvix::test
