/*
 * Implements the objects a device hands out, from surfaces and textures to buffers, vertex
 * declarations and shader stages, on a common base that registers them with their DeviceGL.
 * Lockable textures keep their texels in memory: a lock on a texture or on one of its level
 * surfaces ends in TextureStorage::Lock, which gives out a pointer into that copy, and Unlock
 * sends the changed part to GL. Buffers keep no copy and map the GL buffer itself between Lock and
 * Unlock. A null device marks an object cut off from its device, and locking it returns
 * InvalidCall.
 */
#include "platform/gfx/detail/DeviceGL.h"

#include <cstring>

namespace Keystone::Gfx::Detail
{

GlResource::GlResource(DeviceGL* d) : device(d)
{
    if (device)
        device->Register(this);
}

// Does not unregister, because the derived members are already gone here. The derived destructors
// below call Unregister first, while the object is still whole, and a new derived class has to do
// the same.
GlResource::~GlResource() = default;

void GlResource::Unregister()
{
    if (device)
        device->Forget(this);
    // With the device null, a second Unregister does nothing and the lock methods return
    // InvalidCall before touching GL.
    device = nullptr;
}

// ---- Surfaces ----

SurfaceGL::SurfaceGL(DeviceGL* d, Kind k, const SurfaceDesc& s) : GlResource(d), kind(k), desc(s) {}

SurfaceGL::~SurfaceGL()
{
    Unregister();
}

// A surface made for a texture level holds no GL name of its own, as its texels live in the
// owner's texture, so for it there is nothing to delete here.
void SurfaceGL::DropGl()
{
    if (renderbuffer)
        glDeleteRenderbuffers(1, &renderbuffer);
    renderbuffer = 0;
}

void SurfaceGL::Attach(GLenum target, GLenum attachment) const
{
    if (kind == Kind::Renderbuffer)
        glFramebufferRenderbuffer(target, attachment, GL_RENDERBUFFER, renderbuffer);
    else if (kind == Kind::TextureLevel && owner)
    {
        // The six cube face targets have consecutive values starting at positive X, so face 3 is
        // the negative Y face.
        GLenum texTarget =
            owner->type == ResourceType::CubeTexture ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
        glFramebufferTexture2D(target, attachment, texTarget, owner->texture, static_cast<GLint>(level));
    }
}

// A texture level passes the request to its TextureStorage, which keeps the lock state and uploads
// on unlock. A plain surface gives a pointer into its own memory and tracks the lock in its own
// flag.
Result SurfaceGL::LockRect(LockedRect& out, const Rect* rect, uint32_t flags)
{
    out = LockedRect{};
    if (!device)
        return Result::InvalidCall;
    if (kind == Kind::TextureLevel)
    {
        Box box{0, 0, desc.width, desc.height, 0, 1};
        if (rect)
        {
            // Negative values must be caught before the casts to unsigned, where -1 would turn
            // into 4294967295. Empty rectangles and edges beyond the level pass here and are
            // refused by TextureStorage::Lock.
            if (rect->left < 0 || rect->top < 0 || rect->right < rect->left || rect->bottom < rect->top)
                return device->Fail(Result::InvalidCall, "LockRect: bad rectangle");
            box = {static_cast<uint32_t>(rect->left),
                   static_cast<uint32_t>(rect->top),
                   static_cast<uint32_t>(rect->right),
                   static_cast<uint32_t>(rect->bottom),
                   0,
                   1};
        }
        LockedBox lb;
        Result r = owner->Lock(face, level, box, rect == nullptr, flags, lb);
        out.pitch = lb.rowPitch;
        out.bits = lb.bits;
        return r;
    }
    if (kind != Kind::Plain)
        return device->Fail(Result::InvalidCall,
                            "LockRect: render-target and depth surfaces cannot be locked");
    if (locked)
        return device->Fail(Result::InvalidCall, "LockRect: surface already locked");
    Rect r{0, 0, static_cast<int32_t>(desc.width), static_cast<int32_t>(desc.height)};
    if (rect)
    {
        if (rect->left < 0 || rect->top < 0 || rect->right > r.right || rect->bottom > r.bottom ||
            rect->left >= rect->right || rect->top >= rect->bottom)
            return device->Fail(Result::InvalidCall, "LockRect: rectangle outside the surface");
        r = *rect;
    }
    uint32_t pitch = FormatRowPitch(desc.format, desc.width);
    out.pitch = static_cast<int32_t>(pitch);
    out.bits = memory.data() + static_cast<size_t>(r.top) * pitch +
               static_cast<size_t>(r.left) * FormatUnitBytes(desc.format);
    locked = true;
    return Result::Ok;
}

Result SurfaceGL::UnlockRect()
{
    if (!device)
        return Result::InvalidCall;
    if (kind == Kind::TextureLevel)
        return owner->Unlock(face, level);
    if (!locked)
        return device->Fail(Result::InvalidCall, "UnlockRect: surface not locked");
    locked = false;
    return Result::Ok;
}

// ---- Textures ----

TextureStorage::TextureStorage(DeviceGL* d, ResourceType t, uint32_t w, uint32_t h, uint32_t dp, uint32_t l,
                               uint32_t u, Format f)
    : GlResource(d), type(t), width(w), height(h), depth(dp), levels(l), usage(u), format(f)
{
}

TextureStorage::~TextureStorage()
{
    Unregister();
}

void TextureStorage::DropGl()
{
    if (texture)
    {
        glDeleteTextures(1, &texture);
        // The name may come back for a new texture: the draw path must not trust its bindings.
        if (device)
            device->ForgetTextureBindings();
    }
    texture = 0;
}

GLenum TextureStorage::Target() const
{
    switch (type)
    {
        case ResourceType::CubeTexture:
            return GL_TEXTURE_CUBE_MAP;
        case ResourceType::VolumeTexture:
            return GL_TEXTURE_3D;
        default:
            return GL_TEXTURE_2D;
    }
}

// Creates GL storage for each face and level, plus the memory copies that Lock indexes, so it has
// to run before the first Lock. device must not be null. On failure the texture name stays set,
// for DropGl to delete.
Result TextureStorage::Init()
{
    // Decided once and kept, because Upload has to send data in the form the storage was created
    // for.
    decodeDxt = IsCompressedFormat(format) && !device->HasS3tc();
    GlFormat gf = GetGlFormat(format, decodeDxt);
    // A texture the program writes keeps its texels in the order they are uploaded in (B, G, R,
    // A): with the sized RGBA8 Mesa stores R, G, B, A and exchanges red and blue texel by texel on
    // every upload; the unsized format lets the driver take the upload's own order, a plain copy.
    // Render targets keep the sized format their surfaces are compared by.
    if (Lockable() && gf.internalFormat == GL_RGBA8 && gf.format == GL_BGRA)
        gf.internalFormat = GL_RGBA;
    const uint32_t faces = type == ResourceType::CubeTexture ? 6 : 1;
    GLenum target = Target();
    // Drains errors left by earlier calls, so that the glGetError at the end reports on this
    // texture alone.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    glGenTextures(1, &texture);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(target, texture);
    glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
    // levels must be at least 1. GL's default maximum level is 1000, with which a chain that stops
    // short of 1x1 would count as incomplete under mipmap filters.
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels - 1));
    glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, gf.swizzle);
    // GL's default alignment of 4 would expect padding after rows whose length is not a multiple
    // of 4 bytes, such as 5 one-byte texels.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // data and surfaces are indexed by face * levels + level: in a cube map with 4 levels, face 2
    // level 1 is entry 9. data stays empty for textures that cannot be locked, surfaces for
    // volumes.
    if (Lockable())
        data.resize(faces * levels);
    surfaces.resize(type == ResourceType::VolumeTexture ? 0 : faces * levels);
    std::vector<uint8_t> zeros;
    for (uint32_t f = 0; f < faces; ++f)
        for (uint32_t l = 0; l < levels; ++l)
        {
            uint32_t w = LevelWidth(l), h = LevelHeight(l),
                     dp = type == ResourceType::VolumeTexture ? LevelDepth(l) : 1;
            size_t bytes = static_cast<size_t>(FormatRowPitch(format, w)) * FormatRowCount(format, h) * dp;
            // Given a null pointer, GL allocates the level with undefined contents, which is what
            // textures that cannot be locked get. Lockable ones start from zeros.
            const void* init = nullptr;
            if (Lockable())
            {
                data[f * levels + l].bytes.assign(bytes, 0);
                // With decodeDxt the GL level holds four-byte texels while the memory copy holds
                // blocks, so the sizes differ: an 8x8 level needs 8 * 8 * 4 = 256 bytes of zeros
                // for the upload.
                size_t uploadBytes = gf.compressed || !decodeDxt ? bytes : static_cast<size_t>(w) * h * 4;
                if (zeros.size() < uploadBytes)
                    zeros.assign(uploadBytes, 0);
                init = zeros.data();
            }
            GLenum t = type == ResourceType::CubeTexture ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + f : target;
            if (type == ResourceType::VolumeTexture)
                glTexImage3D(t, static_cast<GLint>(l), static_cast<GLint>(gf.internalFormat),
                             static_cast<GLsizei>(w), static_cast<GLsizei>(h), static_cast<GLsizei>(dp), 0,
                             gf.format, gf.type, init);
            else if (gf.compressed)
                glCompressedTexImage2D(t, static_cast<GLint>(l), gf.internalFormat, static_cast<GLsizei>(w),
                                       static_cast<GLsizei>(h), 0, static_cast<GLsizei>(bytes), init);
            else
                glTexImage2D(t, static_cast<GLint>(l), static_cast<GLint>(gf.internalFormat),
                             static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, gf.format, gf.type, init);
            if (type != ResourceType::VolumeTexture)
            {
                SurfaceDesc sd{format, usage, w, h, 1};
                auto s = std::make_unique<SurfaceGL>(device, SurfaceGL::Kind::TextureLevel, sd);
                s->owner = this;
                s->face = f;
                s->level = l;
                surfaces[f * levels + l] = std::move(s);
            }
        }
    glBindTexture(target, 0);
    device->ForgetTextureBindings(); // unit 0 was used for the upload
    GLenum err = glGetError();
    if (err == GL_OUT_OF_MEMORY)
        return device->Fail(Result::OutOfMemory, "CreateTexture: out of memory");
    if (err != GL_NO_ERROR)
        return device->Fail(Result::Failed, "CreateTexture: GL error " + std::to_string(err));
    return Result::Ok;
}

// Hands out a pointer into the memory copy; GL sees the changes when Unlock uploads the box stored
// here. Each face and level has its own lock. The pitches are those of the full level, even for a
// partial box. f is not tested and must be a valid face.
Result TextureStorage::Lock(uint32_t f, uint32_t l, const Box& boxIn, bool wholeLevel, uint32_t flags,
                            LockedBox& out)
{
    out = LockedBox{};
    if (!device)
        return Result::InvalidCall;
    if (Result r = device->CheckThread("Lock"); r != Result::Ok)
        return r;
    if (!Lockable())
        return device->Fail(Result::InvalidCall, "Lock: render-target and depth textures cannot be locked");
    if (l >= levels)
        return device->Fail(Result::InvalidCall, "Lock: level " + std::to_string(l) + " out of range");
    LevelData& ld = data[f * levels + l];
    if (ld.locked)
        return device->Fail(Result::InvalidCall, "Lock: level already locked");
    uint32_t w = LevelWidth(l), h = LevelHeight(l),
             dp = type == ResourceType::VolumeTexture ? LevelDepth(l) : 1;
    Box box = wholeLevel ? Box{0, 0, w, h, 0, dp} : boxIn;
    if (box.left >= box.right || box.top >= box.bottom || box.front >= box.back || box.right > w ||
        box.bottom > h || box.back > dp)
        return device->Fail(Result::InvalidCall, "Lock: rectangle outside the level");
    // Blocks are 4x4 texels, so edges must be multiples of 4, except a right or bottom edge at the
    // end of the level: in a level 10 wide, right may be 4, 8 or 10 but not 9.
    if (IsCompressedFormat(format) && (box.left % 4 || box.top % 4 || (box.right % 4 && box.right != w) ||
                                       (box.bottom % 4 && box.bottom != h)))
        return device->Fail(Result::InvalidCall, "Lock: compressed rectangles must lie on 4x4 blocks");
    uint32_t rowPitch = FormatRowPitch(format, w);
    uint32_t slicePitch = rowPitch * FormatRowCount(format, h);
    // In block formats a row of memory is a row of blocks: top 8 and left 4 mean block row 2 and
    // block column 1, an offset of 2 * rowPitch plus one unit.
    uint32_t blockRow = IsCompressedFormat(format) ? box.top / 4 : box.top;
    uint32_t blockCol = IsCompressedFormat(format) ? box.left / 4 : box.left;
    out.rowPitch = static_cast<int32_t>(rowPitch);
    out.slicePitch = static_cast<int32_t>(slicePitch);
    out.bits = ld.bytes.data() + static_cast<size_t>(box.front) * slicePitch +
               static_cast<size_t>(blockRow) * rowPitch +
               static_cast<size_t>(blockCol) * FormatUnitBytes(format);
    ld.locked = true;
    ld.box = box;
    // Unlock uploads when right is greater than left, so an empty box turns the upload off. The
    // box check above has refused empty boxes, so this state cannot come from the caller's
    // rectangle.
    if (flags & LockReadOnly)
        ld.box.right = ld.box.left; // nothing to upload
    return Result::Ok;
}

Result TextureStorage::Unlock(uint32_t f, uint32_t l)
{
    if (!device)
        return Result::InvalidCall;
    if (Result r = device->CheckThread("Unlock"); r != Result::Ok)
        return r;
    // The level is tested before the lookup in data, as l would otherwise index past the end.
    if (!Lockable() || l >= levels || !data[f * levels + l].locked)
        return device->Fail(Result::InvalidCall, "Unlock: level not locked");
    LevelData& ld = data[f * levels + l];
    ld.locked = false;
    if (ld.box.right > ld.box.left)
        Upload(f, l, ld.box);
    return Result::Ok;
}

// Sends one box of the memory copy to GL. It relies on a live device and on a box that Lock has
// checked, and tests neither.
void TextureStorage::Upload(uint32_t f, uint32_t l, const Box& box)
{
    // Init may have swapped the internal format for GL_RGBA. That needs no repeating, since the
    // field is read here for compressed data alone, and format and type are the same as at
    // creation.
    GlFormat gf = GetGlFormat(format, decodeDxt);
    GLenum target = Target();
    GLenum t = type == ResourceType::CubeTexture ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + f : target;
    uint32_t w = LevelWidth(l), h = LevelHeight(l);
    const std::vector<uint8_t>& bytes = data[f * levels + l].bytes;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(target, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (IsCompressedFormat(format))
    {
        // Whole levels: a block level is small and GL's block sub-uploads have their own alignment rules.
        if (decodeDxt)
        {
            std::vector<uint8_t> bgra(static_cast<size_t>(w) * h * 4);
            DecodeDxt(format, bytes.data(), w, h, bgra.data());
            glTexSubImage2D(t, static_cast<GLint>(l), 0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h),
                            GL_BGRA, GL_UNSIGNED_BYTE, bgra.data());
        }
        else
            glCompressedTexSubImage2D(t, static_cast<GLint>(l), 0, 0, static_cast<GLsizei>(w),
                                      static_cast<GLsizei>(h), gf.internalFormat,
                                      static_cast<GLsizei>(bytes.size()), bytes.data());
    }
    else
    {
        // GL gets the start of the level and finds the box itself: rows are w texels long and the
        // skips lead to the corner. For left 2 and top 3 in a level 8 wide, reading starts at
        // texel 3 * 8 + 2 = 26.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(w));
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, static_cast<GLint>(box.left));
        glPixelStorei(GL_UNPACK_SKIP_ROWS, static_cast<GLint>(box.top));
        if (type == ResourceType::VolumeTexture)
        {
            glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, static_cast<GLint>(h));
            glPixelStorei(GL_UNPACK_SKIP_IMAGES, static_cast<GLint>(box.front));
            glTexSubImage3D(t, static_cast<GLint>(l), static_cast<GLint>(box.left),
                            static_cast<GLint>(box.top), static_cast<GLint>(box.front),
                            static_cast<GLsizei>(box.right - box.left),
                            static_cast<GLsizei>(box.bottom - box.top),
                            static_cast<GLsizei>(box.back - box.front), gf.format, gf.type, bytes.data());
            glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
            glPixelStorei(GL_UNPACK_SKIP_IMAGES, 0);
        }
        else
            glTexSubImage2D(t, static_cast<GLint>(l), static_cast<GLint>(box.left),
                            static_cast<GLint>(box.top), static_cast<GLsizei>(box.right - box.left),
                            static_cast<GLsizei>(box.bottom - box.top), gf.format, gf.type, bytes.data());
        // Unpack settings belong to the context, not to the texture. Left in place they would
        // shift the next upload, such as the tightly packed zeros in Init or decoded blocks.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    }
    glBindTexture(target, 0);
    device->ForgetTextureBindings(); // unit 0 was used for the upload
}

// Returns the storage behind a texture, or null for a null pointer or another resource type.
// GetType picks the cast, so it must agree with the object's real class. The texture object keeps
// ownership.
TextureStorage* StorageOf(BaseTexture* t)
{
    if (!t)
        return nullptr;
    switch (t->GetType())
    {
        case ResourceType::Texture:
            return static_cast<TextureGL*>(t)->storage.get();
        case ResourceType::CubeTexture:
            return static_cast<CubeTextureGL*>(t)->storage.get();
        case ResourceType::VolumeTexture:
            return static_cast<VolumeTextureGL*>(t)->storage.get();
        default:
            return nullptr;
    }
}

Result TextureGL::GetLevelDesc(uint32_t level, SurfaceDesc& out) const
{
    if (level >= storage->levels)
        return Result::InvalidCall;
    out = storage->surfaces[level]->desc;
    return Result::Ok;
}

Surface* TextureGL::GetSurfaceLevel(uint32_t level)
{
    return level < storage->levels ? storage->surfaces[level].get() : nullptr;
}

Result TextureGL::LockRect(uint32_t level, LockedRect& out, const Rect* rect, uint32_t flags)
{
    out = LockedRect{};
    Surface* s = GetSurfaceLevel(level);
    if (!s)
        return storage->device ? storage->device->Fail(Result::InvalidCall, "LockRect: level out of range")
                               : Result::InvalidCall;
    return s->LockRect(out, rect, flags);
}

Result TextureGL::UnlockRect(uint32_t level)
{
    Surface* s = GetSurfaceLevel(level);
    return s ? s->UnlockRect() : Result::InvalidCall;
}

Result CubeTextureGL::GetLevelDesc(uint32_t level, SurfaceDesc& out) const
{
    if (level >= storage->levels)
        return Result::InvalidCall;
    out = storage->surfaces[level]->desc;
    return Result::Ok;
}

// The cast to unsigned makes a negative face value large, so one comparison refuses both ends.
// Surfaces lie face by face: with 5 levels, face 1 level 2 is entry 7.
Surface* CubeTextureGL::GetCubeMapSurface(CubeFace face, uint32_t level)
{
    auto f = static_cast<uint32_t>(face);
    if (f >= 6 || level >= storage->levels)
        return nullptr;
    return storage->surfaces[f * storage->levels + level].get();
}

Result CubeTextureGL::LockRect(CubeFace face, uint32_t level, LockedRect& out, const Rect* rect,
                               uint32_t flags)
{
    out = LockedRect{};
    Surface* s = GetCubeMapSurface(face, level);
    if (!s)
        return storage->device
                   ? storage->device->Fail(Result::InvalidCall, "LockRect: face or level out of range")
                   : Result::InvalidCall;
    return s->LockRect(out, rect, flags);
}

Result CubeTextureGL::UnlockRect(CubeFace face, uint32_t level)
{
    Surface* s = GetCubeMapSurface(face, level);
    return s ? s->UnlockRect() : Result::InvalidCall;
}

Result VolumeTextureGL::GetLevelDesc(uint32_t level, VolumeDesc& out) const
{
    if (level >= storage->levels)
        return Result::InvalidCall;
    out = {storage->format, storage->LevelWidth(level), storage->LevelHeight(level),
           storage->LevelDepth(level)};
    return Result::Ok;
}

Result VolumeTextureGL::LockBox(uint32_t level, LockedBox& out, const Box* box, uint32_t flags)
{
    // Volumes have no level surfaces, so this goes straight to the storage with face 0. The empty
    // Box passed for a null pointer is not read, because wholeLevel is then true.
    return storage->Lock(0, level, box ? *box : Box{}, box == nullptr, flags, out);
}

Result VolumeTextureGL::UnlockBox(uint32_t level)
{
    return storage->Unlock(0, level);
}

// ---- Buffers ----

BufferGL::BufferGL(DeviceGL* d, uint32_t b, uint32_t u) : GlResource(d), bytes(b), usage(u) {}

BufferGL::~BufferGL()
{
    Unregister();
}

// The pointer Lock gave out is invalid from here on. Deleting the buffer also clears its binding
// in the current context, so no unbind follows.
void BufferGL::DropGl()
{
    if (buffer)
    {
        if (locked)
        {
            glBindBuffer(GL_COPY_WRITE_BUFFER, buffer);
            glUnmapBuffer(GL_COPY_WRITE_BUFFER);
        }
        glDeleteBuffers(1, &buffer);
    }
    buffer = 0;
    locked = false;
}

Result BufferGL::Init(GLenum)
{
    while (glGetError() != GL_NO_ERROR)
    {
    }
    glGenBuffers(1, &buffer);
    // The copy-write binding point is used for every buffer upload so that the vertex array's index
    // buffer binding is never disturbed.
    glBindBuffer(GL_COPY_WRITE_BUFFER, buffer);
    glBufferData(GL_COPY_WRITE_BUFFER, bytes, nullptr,
                 (usage & UsageDynamic) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    if (glGetError() != GL_NO_ERROR)
        return device->Fail(Result::OutOfMemory,
                            "CreateBuffer: cannot allocate " + std::to_string(bytes) + " bytes");
    return Result::Ok;
}

// Maps a range of the GL buffer, where size 0 means from offset to the end. The buffer stays
// mapped until Unlock, and a second lock before that is refused.
Result BufferGL::Lock(uint32_t offset, uint32_t size, void** out, uint32_t flags)
{
    if (out)
        *out = nullptr;
    if (!device)
        return Result::InvalidCall;
    if (Result r = device->CheckThread("Lock"); r != Result::Ok)
        return r;
    if (!out)
        return device->Fail(Result::InvalidCall, "Lock: no output pointer");
    if (locked)
        return device->Fail(Result::InvalidCall, "Lock: buffer already locked");
    // With 100 bytes, offset 60 and size 0 give 40, while size 50 is refused because 50 > 40.
    // Comparing with bytes - offset avoids the overflow offset + size could have, and this first
    // test keeps the subtraction from going below zero.
    if (offset > bytes || (size == 0 && offset == bytes))
        return device->Fail(Result::InvalidCall, "Lock: offset beyond the buffer");
    if (size == 0)
        size = bytes - offset;
    if (size > bytes - offset)
        return device->Fail(Result::InvalidCall, "Lock: range beyond the buffer");
    // Read-only wins over discard, and discard over no-overwrite. Discard gives up the contents of
    // the whole buffer, even when a part is locked. No-overwrite skips GL's waiting, so the caller
    // must not write where pending draws still read. Both map for writing alone, as GL refuses
    // read access together with those bits.
    GLbitfield access;
    if (flags & LockReadOnly)
    {
        if (usage & UsageWriteOnly)
            return device->Fail(Result::InvalidCall, "Lock: read-only lock of a write-only buffer");
        access = GL_MAP_READ_BIT;
    }
    else if (flags & LockDiscard)
        access = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT;
    else if (flags & LockNoOverwrite)
        access = GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT;
    else
        access = (usage & UsageWriteOnly) ? GL_MAP_WRITE_BIT : (GL_MAP_READ_BIT | GL_MAP_WRITE_BIT);
    glBindBuffer(GL_COPY_WRITE_BUFFER, buffer);
    void* p = glMapBufferRange(GL_COPY_WRITE_BUFFER, offset, size, access);
    const GLenum mapError = p ? GLenum(GL_NO_ERROR) : glGetError();
    // The mapping belongs to the buffer object, not to the binding point, so p stays valid after
    // the unbind.
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    if (!p)
        return device->Fail(Result::Failed, "Lock: the driver refused to map the buffer (GL error " +
                                                 std::to_string(mapError) + ", bytes " + std::to_string(offset) +
                                                 "+" + std::to_string(size) + " of " + std::to_string(bytes) +
                                                 ", access " + std::to_string(access) + ")");
    locked = true;
    device->ForgetCheckedStreams();
    *out = p;
    return Result::Ok;
}

Result BufferGL::Unlock()
{
    if (!device)
        return Result::InvalidCall;
    if (Result r = device->CheckThread("Unlock"); r != Result::Ok)
        return r;
    if (!locked)
        return device->Fail(Result::InvalidCall, "Unlock: buffer not locked");
    glBindBuffer(GL_COPY_WRITE_BUFFER, buffer);
    glUnmapBuffer(GL_COPY_WRITE_BUFFER);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    locked = false;
    return Result::Ok;
}

// ---- Declarations and shaders ----

VertexDeclarationGL::VertexDeclarationGL(DeviceGL* d, std::span<const VertexElement> e)
    : GlResource(d), elements(e.begin(), e.end())
{
}

VertexDeclarationGL::~VertexDeclarationGL()
{
    Unregister();
}

ShaderStageGL::~ShaderStageGL()
{
    Unregister();
}

// GL puts off deleting a shader that is still attached to a program until it is detached, so
// programs already linked keep working.
void ShaderStageGL::DropGl()
{
    if (shader)
        glDeleteShader(shader);
    shader = 0;
}

} // namespace Keystone::Gfx::Detail
