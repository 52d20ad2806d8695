/* Plays a WAV file into two JACK ports and records two others, as one JACK
 * client, into a 32-bit float WAV as long as the input plus half a second.
 * Written in C so that the test's own client keeps up with 64-frame
 * periods. Prints the xruns the server announced while the file played (the
 * comparison of the recording decides whether a block was lost).
 *
 * usage: stereq_jack_playrec IN.wav OUT.wav PLAY_L PLAY_R RECORD_L RECORD_R */
#include <jack/jack.h>
#include <sndfile.h>

#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static jack_port_t* outs[2];
static jack_port_t* ins[2];
static float* play;     /* interleaved stereo, total frames */
static float* record;
static size_t total;
static size_t position;
static atomic_int playing;
static atomic_int finished;
static atomic_int xruns;

static int Process(jack_nframes_t frames, void* arg) {
    (void)arg;
    float* out[2] = {jack_port_get_buffer(outs[0], frames), jack_port_get_buffer(outs[1], frames)};
    const float* in[2] = {jack_port_get_buffer(ins[0], frames), jack_port_get_buffer(ins[1], frames)};
    size_t k = 0;
    if (atomic_load(&playing)) {
        k = total - position < frames ? total - position : frames;
        for (size_t i = 0; i < k; ++i) {
            for (int c = 0; c < 2; ++c) {
                out[c][i] = play[2 * (position + i) + c];
                record[2 * (position + i) + c] = in[c][i];
            }
        }
        position += k;
        if (k < frames) atomic_store(&finished, 1);
    }
    for (int c = 0; c < 2; ++c) memset(out[c] + k, 0, (frames - k) * sizeof(float));
    return 0;
}

static int Xrun(void* arg) {
    (void)arg;
    if (atomic_load(&playing)) atomic_fetch_add(&xruns, 1);
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 7) {
        fputs("usage: stereq_jack_playrec IN.wav OUT.wav PLAY_L PLAY_R RECORD_L RECORD_R\n", stderr);
        return 2;
    }
    SF_INFO info = {0};
    SNDFILE* in = sf_open(argv[1], SFM_READ, &info);
    if (in == NULL || info.channels != 2) {
        fprintf(stderr, "%s: not a stereo file readable by libsndfile\n", argv[1]);
        return 1;
    }
    total = (size_t)info.frames + (size_t)info.samplerate / 2;
    play = calloc(2 * total, sizeof(float));
    record = calloc(2 * total, sizeof(float));
    if (play == NULL || record == NULL) return 1;
    sf_readf_float(in, play, info.frames);
    sf_close(in);

    jack_client_t* client = jack_client_open("stereq_playrec", JackNoStartServer, NULL);
    if (client == NULL) {
        fputs("no JACK server\n", stderr);
        return 1;
    }
    if ((int)jack_get_sample_rate(client) != info.samplerate) {
        fprintf(stderr, "JACK runs at %u Hz, the file is %d Hz\n", jack_get_sample_rate(client), info.samplerate);
        return 1;
    }
    const char* names[4] = {"play_l", "play_r", "rec_l", "rec_r"};
    for (int c = 0; c < 2; ++c) {
        outs[c] = jack_port_register(client, names[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        ins[c] = jack_port_register(client, names[2 + c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }
    jack_set_process_callback(client, Process, NULL);
    jack_set_xrun_callback(client, Xrun, NULL);
    if (jack_activate(client) != 0) return 1;
    /* The process callback runs from activation on; play once connected. */
    if (jack_connect(client, jack_port_name(outs[0]), argv[3]) || jack_connect(client, jack_port_name(outs[1]), argv[4]) ||
        jack_connect(client, argv[5], jack_port_name(ins[0])) || jack_connect(client, argv[6], jack_port_name(ins[1]))) {
        fputs("cannot connect the ports\n", stderr);
        return 1;
    }
    atomic_store(&playing, 1);
    const struct timespec tick = {0, 10 * 1000 * 1000};
    const long limit = (long)(total / (size_t)info.samplerate + 20) * 100;
    long waited = 0;
    while (!atomic_load(&finished) && waited++ < limit) nanosleep(&tick, NULL);
    const jack_nframes_t period = jack_get_buffer_size(client);
    jack_deactivate(client);
    jack_client_close(client);
    if (!atomic_load(&finished)) {
        fputs("timed out\n", stderr);
        return 1;
    }

    SF_INFO outInfo = {.samplerate = info.samplerate, .channels = 2, .format = SF_FORMAT_WAV | SF_FORMAT_FLOAT};
    SNDFILE* out = sf_open(argv[2], SFM_WRITE, &outInfo);
    if (out == NULL || sf_writef_float(out, record, (sf_count_t)total) != (sf_count_t)total) {
        fprintf(stderr, "%s: cannot write\n", argv[2]);
        return 1;
    }
    sf_close(out);
    printf("played and recorded %zu frames at %d Hz, %u-frame periods; xruns while playing: %d\n", total,
           info.samplerate, period, atomic_load(&xruns));
    return 0;
}
