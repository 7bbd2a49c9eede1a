/* The messages between the preload library and the bench's I2C bus server,
 * over a Unix stream socket. All integers little-endian.
 *
 * Request, 16 bytes then the payload:
 *   u8 kind (1 write, 2 read, 3 hello), u8 bus, u16 7-bit address, u32 length,
 *   u64 CLOCK_MONOTONIC time of the call in nanoseconds;
 *   a write carries `length` bytes, a read asks for `length` bytes.
 *   A hello (bus, address and length 0) is sent once as the program starts,
 *   with the time it started; it gets no reply.
 * Reply, 8 bytes then the data:
 *   i32 result (byte count, or minus an errno value), u32 data length;
 *   a read carries the bytes read. */
#ifndef BENCH_I2C_PROTOCOL_H
#define BENCH_I2C_PROTOCOL_H

#define BENCH_I2C_REQUEST_SIZE 16
#define BENCH_I2C_REPLY_SIZE 8
#define BENCH_I2C_KIND_WRITE 1
#define BENCH_I2C_KIND_READ 2
#define BENCH_I2C_KIND_HELLO 3
/* The i2c-dev driver refuses larger transfers. */
#define BENCH_I2C_MAX_TRANSFER 8192

#endif
