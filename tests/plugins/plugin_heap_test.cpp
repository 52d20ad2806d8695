// No heap call in the plugins' audio-thread functions. Every allocation the
// loaded plugins (and the host and engine libraries beneath them) make passes
// through the heap counter (heap_counter.cpp); armed
// around run() and the worker's response must stay at zero while controls,
// bypass, precision and preset files change every few blocks.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "heap_counter.h"
#include "plugin_host.h"

namespace {

using namespace stereq_plugin;

struct Armed {
    Armed() {
        heapCalls = 0;
        heapArmed = true;
    }
    ~Armed() { heapArmed = false; }
};

// Control values that move every block: gains, frequencies, types (so the
// settings switch between band and coefficient form), the preamp.
void Move(float* controls, uint32_t block) {
    controls[PortPreamp] = -float(block % 7);
    for (int b = 0; b < 3; ++b) {
        controls[BandPort(b, FieldType)] = float((block + uint32_t(b)) % StereqFilterKindCount);
        controls[BandPort(b, FieldFrequency)] = 100.0f * float(1 + (block + uint32_t(b)) % 50);
        controls[BandPort(b, FieldGain)] = float(int(block % 13) - 6);
        controls[BandPort(b, FieldQ)] = 0.5f + 0.1f * float(block % 20);
    }
    controls[PortEnabled] = (block / 40) % 2 ? 0.0f : 1.0f;
    controls[PortPrecision] = (block / 25) % 2 ? 0.0f : 1.0f;
}

void Noise(std::vector<float>* in, uint32_t& seed) {
    for (float& x : *in) {
        seed = seed * 1664525u + 1013904223u;
        x = float(int32_t(seed)) * (0.5f / 2147483648.0f);
    }
}

TEST(PluginHeap, NoHeapCallsInLv2RunOrTheWorkerResponse) {
    char name[] = "/tmp/stereq-plugin-heap-XXXXXX";
    close(mkstemp(name));
    std::ofstream(name) << "Preamp: -2 dB\nFilter 1: ON LSC Fc 200 Hz Gain 5 dB Q 0.7\nFilter 2: ON HP Fc 40 Hz Q 1.3\n";
    // Twenty-five filters: the plugin switches to a chain of instances and back.
    char chainName[] = "/tmp/stereq-plugin-heap-XXXXXX";
    close(mkstemp(chainName));
    {
        std::ofstream chain(chainName);
        for (int f = 0; f < 25; ++f) chain << "Filter: ON PK Fc " << 40 + 300 * f << " Hz Gain " << (f % 2 ? 2 : -2) << " dB Q 2\n";
    }
    for (uint32_t block : {64u, 128u, 1024u, 4096u}) {
        void* module = plugin_test::Open(STEREQ_LV2_MODULE);
        plugin_test::Lv2Instance p(module, 48000.0);
        uint32_t seed = block;
        int calls = 0;
        for (uint32_t i = 0; i < 400; ++i) {
            Move(p.controls, i);
            if (i % 50 == 10) p.SetPresetFile(name);
            if (i % 50 == 22) p.SetPresetFile(chainName);
            if (i % 50 == 35) p.SetPresetFile("");
            for (int c = 0; c < 2; ++c) Noise(&p.in[c], seed);
            {
                Armed counting;
                p.Run(block);
                calls += heapCalls.load();
            }
            {
                // The worker thread reads the file and allocates: the counter
                // sees the libraries' calls.
                Armed counting;
                const bool loading = p.requestSize > 0;
                p.DoWork();
                if (loading) EXPECT_GT(heapCalls.load(), 0);
            }
            {
                Armed counting;
                p.DeliverResponse();
                calls += heapCalls.load();
            }
        }
        EXPECT_EQ(calls, 0) << block << "-frame blocks";
        EXPECT_GE(p.scheduled, 16);
        remove(name);
        std::ofstream(name) << "Filter 1: ON PK Fc 1000 Hz Gain 3 dB Q 1\n";
    }
    remove(name);
    remove(chainName);
}

TEST(PluginHeap, NoHeapCallsInLadspaRun) {
    void* module = plugin_test::Open(STEREQ_LADSPA_MODULE);
    for (uint32_t block : {64u, 128u, 1024u, 4096u}) {
        plugin_test::LadspaInstance p(module, 44100);
        uint32_t seed = block;
        int calls = 0;
        for (uint32_t i = 0; i < 400; ++i) {
            Move(p.controls, i);
            for (int c = 0; c < 2; ++c) Noise(&p.in[c], seed);
            Armed counting;
            p.Run(block);
            calls += heapCalls.load();
        }
        EXPECT_EQ(calls, 0) << block << "-frame blocks";
    }
}

}  // namespace
